/*
 * Test helpers for files: a temporary directory removed with its contents on destruction, binary
 * whole-file reads and writes that throw on failure, and zero-padded names for numbered slices.
 */
#include "files.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "imgtest.XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so pattern then holds the created path.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir()
{
    std::error_code ec;
    // The error_code form keeps the destructor from throwing.
    std::filesystem::remove_all(path_, ec);
}

Bytes ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string &path, const Bytes &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

void WriteText(const std::string &path, const std::string &text) { WriteFile(path, Bytes(text.begin(), text.end())); }

bool FileExists(const std::string &path) { return std::filesystem::exists(path); }

size_t EntryCount(const std::string &dir)
{
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

std::string SliceName(int64_t k, int64_t count)
{
    const std::string digits = std::to_string(k), last = std::to_string(count - 1);
    // Pads k with zeros to the width of count - 1: k = 3 with count = 12 gives "03.tif", and count
    // = 1 gives "0.tif".
    return std::string(last.size() > digits.size() ? last.size() - digits.size() : 0, '0') + digits + ".tif";
}
