// What the programs do so that no run loses a file or reports a failure as
// success: outputs that would replace inputs still to be read are refused,
// lines that cannot reach standard output end the run with status 1, so does
// a standard input that cannot be read, a file-size limit is a failure like
// any other, an empty output directory is refused, a path naming an open
// descriptor is written through it (one naming a closed standard stream is
// refused), and a run stopped by SIGTERM leaves no temporary file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "child.h"
#include "files.h"
#include "placed_images.h"
#include "run.h"
#include "run_check.h"

namespace fs = std::filesystem;

namespace {

// Runs a program as RunProgram does, with setup run in the child just before
// the exec (a limit, a redirection of standard output).
RunResult RunProgramWith(const std::function<void()> &setup, const std::string &program,
                         const std::vector<std::string> &args, const std::string &input, const std::string &workdir)
{
    const std::string file = ProgramPath(program);
    std::vector<char *> argv{const_cast<char *>(file.c_str())};
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const ChildResult c = RunForked(
        [&] {
            if (chdir(workdir.c_str()) != 0)
                _exit(127);
            setup();
            execv(file.c_str(), argv.data());
            _exit(127);
        },
        &input, kProgramSeconds, file);
    RunResult r;
    r.out = c.out, r.err = c.err, r.status = c.status, r.signal = c.signal, r.timedOut = c.timedOut;
    return r;
}

// Every file under dir with its bytes, to see that a refused run changed
// nothing and wrote nothing.
std::map<std::string, Bytes> Tree(const std::string &dir)
{
    std::map<std::string, Bytes> files;
    for (const auto &e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file())
            files[fs::relative(e.path(), dir).string()] = ReadFile(e.path().string());
    return files;
}

// The inputs every case draws on: two 2 x 2 series of 3 slices, g/ and h/,
// one of 10, g10/, one of 2 whose second slice is a symbolic link to g/0.tif,
// g2/, a 3 x 2 image, and text images of two slices and of one.
void MakeInputs(const std::string &dir)
{
    for (const char *series : {"g", "h"}) {
        fs::create_directory(fs::path(dir) / series);
        for (int k = 0; k < 3; ++k)
            WriteFloatImage(dir + "/" + series + "/" + std::to_string(k) + ".tif", 2, 2, k + (series[0] == 'h') * 5);
    }
    fs::create_directory(fs::path(dir) / "g10");
    for (int k = 0; k < 10; ++k)
        WriteFloatImage(dir + "/g10/" + std::to_string(k) + ".tif", 2, 2, 20 + k);
    fs::create_directory(fs::path(dir) / "g2");
    WriteFloatImage(dir + "/g2/0.tif", 2, 2, 30);
    fs::create_symlink("../g/0.tif", dir + "/g2/1.tif");
    WriteFloatImage(dir + "/a.tif", 3, 2, 9);
    WriteText(dir + "/t.txt", "2 1 2\n1 2 3 4\n");
    WriteText(dir + "/t1.txt", "2 1\n1 2\n");
    fs::create_directory(fs::path(dir) / "out");
}

struct RefusedCase {
    const char *label;
    const char *program;
    std::vector<std::string> args;
    const char *input;
    const char *refused;  // the output path named by the message
};

void PrintTo(const RefusedCase &c, std::ostream *os) { *os << c.label; }

class Refused : public testing::TestWithParam<RefusedCase> {};

// The run is refused before it writes anything: every input stays as it was.
TEST_P(Refused, BeforeAnythingIsWritten)
{
    const RefusedCase &c = GetParam();
    TempDir dir;
    MakeInputs(dir.path());
    // out/0.tif is another name of g/1.tif, read after out/0.tif is written.
    ASSERT_EQ(link((dir / "g/1.tif").c_str(), (dir / "out/0.tif").c_str()), 0);
    const auto before = Tree(dir.path());
    RunResult r = RunProgram(c.program, c.args, c.input, dir.path());
    EXPECT_TRUE(FailedWith(r, std::string(c.refused) + " : output would replace an input not yet read.\n"));
    EXPECT_EQ(Tree(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Refused,
    testing::Values(
        // The numbered slices land on the series: output 0 before input 0 is read.
        RefusedCase{"GondrelOverItsSeries", "gondrel", {"g", "-", "0", "0", "0", "0", "0", "0", "-1", "1", "1", "2", "g"},
                    "", "g/0.tif"},
        RefusedCase{"ElgroveOverItsSeries", "elgrove", {"0", "0", "0", "1", "1", "3", "0", "g"},
                    "g - 0 0 0 1 1 2 0 0 1\n", "g/0.tif"},
        RefusedCase{"YoltamOverItsText", "yoltam", {"t.txt", "t.txt"}, "", "t.txt"},
        // In reverse order slice 0 is read last, but output 0 comes first.
        RefusedCase{"FaskelOverAReversedSeries", "faskel", {"g", "--r", "h", "-", "0", "0", "0", "g"}, "", "g/0.tif"},
        RefusedCase{"IstrelBoxOverAReversedSeries", "istrel", {"g", "--r", "0", "0", "0", "1", "1", "2", "g"}, "",
                    "g/0.tif"},
        // Identity, not spelling: a hard link to a later slice.
        RefusedCase{"KestrumOverALinkedSlice", "kestrum", {"g", "-", "out"}, "", "out/0.tif"},
        RefusedCase{"IstrelOverALinkedSlice", "istrel", {"g", "-", "0", "0", "1", "1", "out"}, "", "out/0.tif"},
        // An input read through a symbolic link is the file it leads to: g2/1.tif, read second, is g/0.tif.
        RefusedCase{"KestrumThroughASymbolicLink", "kestrum", {"g2", "-", "g"}, "", "g/0.tif"},
        // Two outputs would each replace a later input: the one written first is named, g/1.tif is
        // read at step 2, g/0.tif at step 1.
        RefusedCase{"ElgroveNamesTheEarliestOutput", "elgrove", {"0", "0", "0", "1", "1", "2", "0", "g"},
                    "g - 0 0 1 1 1 1 0 0 2\ng - 0 0 0 1 1 0 0 0 1\n", "g/0.tif"},
        // Ten slices take one digit: 0.tif is written first and read last.
        RefusedCase{"GondrelTenSlicesReversed", "gondrel", {"g10", "--r", "0", "0", "0", "0", "g10"}, "", "g10/0.tif"},
        // Steps counted from the first slice used: output 0 comes from g/1.tif, output 1 from g/0.tif.
        RefusedCase{"ElgroveBoxFromSliceOne", "elgrove", {"0", "0", "1", "1", "0", "2", "0", "g"}, "g --r\n", "g/0.tif"},
        RefusedCase{"FaskelWithAZOffset", "faskel", {"g", "--r", "h", "-", "0", "0", "1", "g"}, "", "g/0.tif"},
        RefusedCase{"IstrelBoxFromSliceOne", "istrel", {"g", "--r", "0", "0", "1", "1", "0", "2", "g"}, "", "g/0.tif"}),
    CaseLabel());

// yoltam reading its standard input from the file it would replace.
TEST(Refused, YoltamOverTheFileOnItsStandardInput)
{
    TempDir dir;
    MakeInputs(dir.path());
    const auto before = Tree(dir.path());
    RunResult r = RunProgramWith(
        [&] {
            const int fd = open("t.txt", O_RDONLY);
            if (fd < 0 || dup2(fd, 0) < 0)
                _exit(126);
        },
        "yoltam", {"-", "t.txt"}, "", dir.path());
    EXPECT_TRUE(FailedWith(r, "t.txt : output would replace an input not yet read.\n"));
    EXPECT_EQ(Tree(dir.path()), before);
}

struct InPlaceCase {
    const char *label;
    const char *program;
    std::vector<std::string> args;  // the last one is the output, replaced by "fresh" for the reference run
    std::vector<std::string> outputs;  // what the run writes, relative to its output
    const char *input = "";            // standard input
};

void PrintTo(const InPlaceCase &c, std::ostream *os) { *os << c.label; }

class InPlace : public testing::TestWithParam<InPlaceCase> {};

// A program that reads each input before it writes over it works in place:
// the results are those of the same run into a fresh place.
TEST_P(InPlace, GivesWhatAFreshOutputGets)
{
    const InPlaceCase &c = GetParam();
    TempDir dir;
    MakeInputs(dir.path());
    std::vector<std::string> freshArgs = c.args;
    const bool directory = c.outputs.size() > 1 || fs::is_directory(dir / c.args.back());
    freshArgs.back() = directory ? "fresh" : "fresh.tif";
    if (directory)
        fs::create_directory(dir / "fresh");
    RunResult reference = RunProgram(c.program, freshArgs, c.input, dir.path());
    ASSERT_EQ(reference.status, 0) << reference.err;
    RunResult r = RunProgram(c.program, c.args, c.input, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, reference.out);
    EXPECT_EQ(r.err, reference.err);
    for (const std::string &name : c.outputs) {
        const std::string written = directory ? dir / (c.args.back() + "/" + name) : dir / c.args.back();
        const std::string fresh = directory ? dir / ("fresh/" + name) : dir / "fresh.tif";
        EXPECT_EQ(ReadFile(written), ReadFile(fresh)) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InPlace,
    testing::Values(InPlaceCase{"Mirvane", "mirvane", {"a.tif", "0", "0", "0", "a.tif"}, {"a.tif"}},
                    InPlaceCase{"Kestrum", "kestrum", {"a.tif", "a.tif"}, {"a.tif"}},
                    InPlaceCase{"KestrumSeries", "kestrum", {"g", "-", "g"}, {"0.tif", "1.tif", "2.tif"}},
                    InPlaceCase{"IstrelSeries", "istrel", {"g", "-", "0", "0", "1", "0", "g"}, {"0.tif", "1.tif", "2.tif"}},
                    InPlaceCase{"IstrelBox", "istrel", {"g", "-", "0", "0", "1", "1", "1", "2", "g"}, {"0.tif", "1.tif"}},
                    InPlaceCase{"FaskelSeries", "faskel", {"g", "-", "h", "-", "0", "0", "0", "g"},
                                {"0.tif", "1.tif", "2.tif"}},
                    InPlaceCase{"GondrelSeries", "gondrel", {"g", "-", "0", "0", "0", "0", "g"},
                                {"0.tif", "1.tif", "2.tif"}},
                    InPlaceCase{"ElgroveSeries", "elgrove", {"0", "g"}, {"0.tif", "1.tif", "2.tif"}, "g -\n"},
                    // The one slice is read whole before its file replaces the text.
                    InPlaceCase{"YoltamOneSlice", "yoltam", {"t1.txt", "t1.txt"}, {"t1.txt"}}),
    CaseLabel());

// Slices that an earlier, longer run left in the output directory are no
// inputs of this one: the run is not refused for them, writes its own slices
// over the first ones and leaves the rest as they were.
TEST(EarlierRun, SlicesBeyondTheNewOnesStay)
{
    TempDir dir;
    MakeInputs(dir.path());
    for (int k = 0; k < 5; ++k)
        WriteFloatImage(dir / ("out/" + std::to_string(k) + ".tif"), 2, 2, 40 + k);
    fs::create_directory(dir / "fresh");
    RunResult reference = RunProgram("gondrel", {"g", "-", "0", "0", "0", "0", "fresh"}, "", dir.path());
    ASSERT_EQ(reference.status, 0) << reference.err;
    auto expected = Tree(dir / "out");
    for (const char *name : {"0.tif", "1.tif", "2.tif"})
        expected[name] = ReadFile(dir / ("fresh/" + std::string(name)));
    RunResult r = RunProgram("gondrel", {"g", "-", "0", "0", "0", "0", "out"}, "", dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, reference.out);
    EXPECT_EQ(Tree(dir / "out"), expected);
}

struct PrintingCase {
    const char *label;
    const char *program;
    std::vector<std::string> args;
    const char *input;
};

void PrintTo(const PrintingCase &c, std::ostream *os) { *os << c.label; }

// Standard output as a failing run meets it.
enum class Sink { kFull, kClosed };

void PrintTo(Sink s, std::ostream *os) { *os << (s == Sink::kFull ? "full" : "closed"); }

class LostLines : public testing::TestWithParam<std::tuple<PrintingCase, Sink>> {};

// Lines that cannot be written are a failure: one message, status 1.
TEST_P(LostLines, EndWithStatusOne)
{
    const auto &[c, sink] = GetParam();
    TempDir dir;
    MakeInputs(dir.path());
    RunResult r = RunProgramWith(
        [sink = sink] {
            if (sink == Sink::kClosed) {
                close(1);
                return;
            }
            const int full = open("/dev/full", O_WRONLY);
            if (full < 0 || dup2(full, 1) < 0)
                _exit(126);
        },
        c.program, c.args, c.input, dir.path());
    EXPECT_EQ(r.status, 1) << "signal " << r.signal;
    EXPECT_EQ(r.err, "standard output : write error.\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LostLines,
    testing::Combine(
        testing::Values(PrintingCase{"Tembrik", "tembrik", {"a.tif"}, ""},
                        PrintingCase{"HarvixSeries", "harvix", {"g", "-"}, ""},
                        PrintingCase{"Ulmarde", "ulmarde", {}, "a.tif\n"},
                        PrintingCase{"VelkorWithoutMap", "velkor", {"a.tif", "a.tif"}, ""},
                        // velkor flushes its lines before the map: at the end nothing is left to
                        // flush, and only the stream's error flag tells.
                        PrintingCase{"VelkorWithMap", "velkor", {"a.tif", "a.tif", "out/m.tif"}, ""},
                        PrintingCase{"PelskGrid", "pelsk", {"a.tif", "1", "0", "0", "1"}, ""},
                        PrintingCase{"BrandocGrid", "brandoc", {"g", "-", "1", "0", "0", "0", "1", "0", "0", "0", "1"}, ""},
                        PrintingCase{"Yoltam", "yoltam", {"t.txt", "out/%d.tif"}, ""},
                        PrintingCase{"Mirvane", "mirvane", {"a.tif", "0", "0", "0", "out/m.tif"}, ""},
                        PrintingCase{"Gondrel", "gondrel", {"g", "-", "0", "0", "0", "0", "out"}, ""}),
        testing::Values(Sink::kFull, Sink::kClosed)),
    [](const testing::TestParamInfo<std::tuple<PrintingCase, Sink>> &info) {
        return std::string(std::get<0>(info.param).label) +
               (std::get<1>(info.param) == Sink::kFull ? "_Full" : "_Closed");
    });

// A reader that went away ends a filter by SIGPIPE, as for any Unix filter.
TEST(LostLines, ClosedPipeEndsBySigpipe)
{
    TempDir dir;
    MakeInputs(dir.path());
    RunResult r = RunProgramWith(
        [] {
            int p[2];
            if (pipe(p) != 0 || dup2(p[1], 1) < 0)
                _exit(126);
            close(p[0]);
            std::signal(SIGPIPE, SIG_DFL);
        },
        "tembrik", {"a.tif"}, "", dir.path());
    EXPECT_EQ(r.signal, SIGPIPE);
}

// Standard input as a run meets it.
enum class Source { kClosed, kDirectory };

void PrintTo(Source s, std::ostream *os) { *os << (s == Source::kClosed ? "closed" : "a directory"); }

// Each source fails every read: closed ("<&-"), or a directory ("< /").
void Feed(Source source)
{
    if (source == Source::kClosed) {
        close(0);
        return;
    }
    const int dir = open("/", O_RDONLY | O_DIRECTORY);
    if (dir < 0 || dup2(dir, 0) < 0)
        _exit(126);
}

class UnreadableInput : public testing::TestWithParam<std::tuple<PrintingCase, Source>> {};

// A list or text that cannot be read is a failure, not an empty list: one
// message, status 1, and nothing written.
TEST_P(UnreadableInput, IsAReadError)
{
    const auto &[c, source] = GetParam();
    TempDir dir;
    MakeInputs(dir.path());
    const auto before = Tree(dir.path());
    RunResult r = RunProgramWith([source = source] { Feed(source); }, c.program, c.args, "", dir.path());
    EXPECT_TRUE(FailedWith(r, "standard input : read error.\n"));
    EXPECT_EQ(Tree(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnreadableInput,
    testing::Combine(
        testing::Values(PrintingCase{"Ulmarde", "ulmarde", {}, ""},
                        PrintingCase{"UlmardeArea", "ulmarde", {"0", "0", "0", "0"}, ""},
                        PrintingCase{"Sarvol", "sarvol", {"out/m.tif", "out/s.tif"}, ""},
                        PrintingCase{"Mirvane", "mirvane", {"0", "out/m.tif"}, ""},
                        PrintingCase{"OrvastArea", "orvast", {"0", "0", "0", "1", "1", "out/o.tif"}, ""},
                        PrintingCase{"Gondrel", "gondrel", {"0", "out"}, ""},
                        // The sized forms store a canvas of PV for an empty list.
                        PrintingCase{"QuendalSized", "quendal", {"2", "2", "0", "out/q.tif"}, ""},
                        PrintingCase{"Nobrel", "nobrel", {"0", "out/n.tif"}, ""},
                        PrintingCase{"ElgroveSized", "elgrove", {"1", "1", "1", "0", "out"}, ""},
                        PrintingCase{"Yoltam", "yoltam", {"-", "out/%d.tif"}, ""}),
        testing::Values(Source::kClosed, Source::kDirectory)),
    [](const testing::TestParamInfo<std::tuple<PrintingCase, Source>> &info) {
        return std::string(std::get<0>(info.param).label) +
               (std::get<1>(info.param) == Source::kClosed ? "_Closed" : "_Directory");
    });

class UnreadInput : public testing::TestWithParam<PrintingCase> {};

// A program, or a form, that does not read standard input runs as well with
// it closed, and its outputs do not take the closed descriptor's place.
TEST_P(UnreadInput, MayBeClosed)
{
    const PrintingCase &c = GetParam();
    TempDir dir;
    MakeInputs(dir.path());
    RunResult reference = RunProgram(c.program, c.args, "", dir.path());
    ASSERT_EQ(reference.status, 0) << reference.err;
    const auto outputs = Tree(dir / "out");
    ASSERT_FALSE(outputs.empty());
    fs::remove_all(dir / "out");
    fs::create_directory(dir / "out");
    RunResult r = RunProgramWith([] { close(0); }, c.program, c.args, "", dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, reference.out);
    EXPECT_EQ(r.err, reference.err);
    EXPECT_EQ(Tree(dir / "out"), outputs);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnreadInput,
    testing::Values(PrintingCase{"Kestrum", "kestrum", {"g", "-", "out"}, ""},
                    PrintingCase{"SarvolArguments", "sarvol", {"a.tif", "a.tif", "out/m.tif", "out/s.tif"}, ""},
                    PrintingCase{"MirvanePlacements", "mirvane", {"a.tif", "1", "2", "0", "out/m.tif"}, ""},
                    PrintingCase{"YoltamFile", "yoltam", {"t.txt", "out/%d.tif"}, ""}),
    CaseLabel());

// A file-size limit fails the write like a full disk: the writer's message,
// status 1, no signal, and the file that was there stays whole.
TEST(FileSizeLimit, FailsTheWriteAndKeepsTheOldFile)
{
    TempDir dir;
    std::vector<double> ramp(256 * 256);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<double>(i);
    WriteFloatValues(dir / "a.tif", 256, 256, ramp);
    WriteText(dir / "o.tif", "the old file");
    RunResult r = RunProgramWith(
        [] {
            std::signal(SIGXFSZ, SIG_DFL);
            const rlimit limit = {97 * 512, 97 * 512};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                _exit(126);
        },
        "mirvane", {"a.tif", "0", "0", "0", "o.tif"}, "", dir.path());
    EXPECT_TRUE(FailedWith(r, "o.tif : file not stored.\n")) << "signal " << r.signal;
    const std::string old = "the old file";
    EXPECT_EQ(ReadFile(dir / "o.tif"), Bytes(old.begin(), old.end()));
    EXPECT_EQ(EntryCount(dir.path()), 2u);
}

class EmptyOutputDirectory : public testing::TestWithParam<PrintingCase> {};

// "" would put the slices at the root of the file system.
TEST_P(EmptyOutputDirectory, IsRefused)
{
    const PrintingCase &c = GetParam();
    TempDir dir;
    MakeInputs(dir.path());
    RunResult r = RunProgram(c.program, c.args, c.input, dir.path());
    EXPECT_TRUE(FailedWith(r, "empty output directory name.\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EmptyOutputDirectory,
    testing::Values(
        PrintingCase{"Gondrel", "gondrel", {"g", "-", "0", "0", "0", "0", ""}, ""},
        PrintingCase{"Elgrove", "elgrove", {"0", ""}, "g -\n"},
        PrintingCase{"FaskelSeries", "faskel", {"g", "-", "h", "-", "0", "0", "0", ""}, ""},
        PrintingCase{"IstrelSeries", "istrel", {"g", "-", "0", "0", "1", "1", ""}, ""},
        PrintingCase{"IstrelBox", "istrel", {"g", "-", "0", "0", "0", "1", "1", "1", ""}, ""},
        PrintingCase{"VelkorSeriesMap", "velkor", {"g", "-", "h", "-", ""}, ""},
        PrintingCase{"Brandoc", "brandoc", {"g", "-", "1", "0", "0", "0", "1", "0", "0", "0", "1", "0", ""}, ""},
        PrintingCase{"Drumvel", "drumvel",
                     {"g", "-", "0", "1", "2", "h", "-", "0", "1", "2", "g", "-", "0", "1", "2", ""}, ""},
        PrintingCase{"KestrumSeries", "kestrum", {"g", "-", ""}, ""},
        PrintingCase{"LornetSeries", "lornet", {"g", "-", ""}, ""}),
    CaseLabel());

// As in a shell script: /dev/stdout is the descriptor the shell opened for
// appending, so the lines before and after the image stay around it.
TEST(DescriptorPath, StandardOutputAppendedToKeepsTheLinesAround)
{
    TempDir dir;
    MakeInputs(dir.path());
    const std::string script = "cd '" + dir.path() + "' || exit 9; printf 'earlier\\n' > l; { '" +
                               ProgramPath("kestrum") + "' a.tif /dev/stdout; echo after; } >> l";
    RunResult r = RunTool("sh", {"-c", script});
    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes bytes = ReadFile(dir / "l");
    const std::string text(bytes.begin(), bytes.end());
    ASSERT_GT(text.size(), 8u + 6u);
    EXPECT_EQ(text.substr(0, 8), "earlier\n");
    EXPECT_EQ(text.substr(text.size() - 6), "after\n");
    auto t = ParseWrittenTiff(Bytes(bytes.begin() + 8, bytes.end() - 6));
    ASSERT_TRUE(t);
    ASSERT_EQ(t->pixels.size(), 6u);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(t->pixels[i], static_cast<float>(std::exp(-static_cast<double>(static_cast<float>(FixtureValue(i, 9))))))
            << i;
}

struct ClosedCase {
    const char *label;
    int closed;  // the standard stream closed before the run
    const char *program;
    std::vector<std::string> args;  // the last one is the output
};

void PrintTo(const ClosedCase &c, std::ostream *os) { *os << c.label; }

class ClosedDescriptor : public testing::TestWithParam<ClosedCase> {};

// A path naming a standard stream that was closed ("<&-") is no output: the
// descriptor that holds its place takes nothing, the run fails with the
// writer's message (lost when standard error is the closed one) and writes
// nothing.
TEST_P(ClosedDescriptor, IsNotAnOutput)
{
    const ClosedCase &c = GetParam();
    TempDir dir;
    MakeInputs(dir.path());
    const auto before = Tree(dir.path());
    RunResult r = RunProgramWith([fd = c.closed] { close(fd); }, c.program, c.args, "", dir.path());
    EXPECT_EQ(r.status, 1) << "signal " << r.signal;
    EXPECT_EQ(r.err, c.closed == 2 ? "" : c.args.back() + " : file not stored.\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Tree(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClosedDescriptor,
    testing::Values(ClosedCase{"KestrumDevStdin", 0, "kestrum", {"a.tif", "/dev/stdin"}},
                    ClosedCase{"KestrumDevFd0", 0, "kestrum", {"a.tif", "/dev/fd/0"}},
                    ClosedCase{"KestrumProcSelfFd0", 0, "kestrum", {"a.tif", "/proc/self/fd/0"}},
                    ClosedCase{"KestrumDevStdout", 1, "kestrum", {"a.tif", "/dev/stdout"}},
                    ClosedCase{"KestrumDevFd1", 1, "kestrum", {"a.tif", "/dev/fd/1"}},
                    ClosedCase{"KestrumDevStderr", 2, "kestrum", {"a.tif", "/dev/stderr"}},
                    ClosedCase{"MirvaneDevStdin", 0, "mirvane", {"a.tif", "0", "0", "0", "/dev/stdin"}},
                    ClosedCase{"YoltamDevFd0", 0, "yoltam", {"t1.txt", "/dev/fd/0"}}),
    CaseLabel());

// SIGTERM while a program writes: the temporary file is gone and the run
// ends by the signal (a shell shows status 143), the old file whole.
TEST(Interrupted, SigtermLeavesNoTemporaryFile)
{
    TempDir dir;
    std::vector<double> ramp(4096 * 1024);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<double>(i % 1000) * 0.001;
    WriteFloatValues(dir / "big.tif", 4096, 1024, ramp);
    const std::string kestrum = ProgramPath("kestrum"), path = dir / "o.tif", old = "the old file";
    bool caught = false;
    // The signal must land while the temporary file exists; a run that ends
    // before the poll sees it is tried again.
    for (int attempt = 0; attempt < 20 && !caught; ++attempt) {
        WriteText(path, old);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            execl(kestrum.c_str(), kestrum.c_str(), (dir / "big.tif").c_str(), path.c_str(), nullptr);
            _exit(127);
        }
        int status = 0;
        bool seen = false;
        while (!seen && waitpid(pid, &status, WNOHANG) == 0)
            seen = EntryCount(dir.path()) > 2;
        if (!seen)
            continue;
        kill(pid, SIGTERM);
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        caught = true;
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
        EXPECT_EQ(EntryCount(dir.path()), 2u);
        if (ReadFile(path) != Bytes(old.begin(), old.end())) {
            // The rename came just before the signal: the new file is whole.
            auto t = ParseWrittenTiffFile(path);
            ASSERT_TRUE(t);
            EXPECT_EQ(t->pixels.size(), ramp.size());
        }
    }
    EXPECT_TRUE(caught) << "no write was caught in progress";
}

} // namespace
