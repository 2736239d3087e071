// Checks of a program's run that the programs' tests share: a failure as a
// failure must end, the usage text on the argument counts that no form
// takes, and the names of parameterised cases.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "run.h"

// Exit status 1, exactly err on standard error and nothing on standard
// output. The texts are compared whole but shown cut to 500 characters:
// some are megabytes long.
inline testing::AssertionResult FailedWith(const RunResult &r, const std::string &err)
{
    auto shown = [](const std::string &s) {
        return s.size() > 500 ? s.substr(0, 500) + "... (" + std::to_string(s.size()) + " characters)" : s;
    };
    if (r.status == 1 && r.err == err && r.out.empty())
        return testing::AssertionSuccess();
    testing::AssertionResult failure = testing::AssertionFailure();
    if (r.status != 1)
        failure << "exit status " << r.status << " (signal " << r.signal << ") instead of 1\n";
    if (r.err != err)
        failure << "standard error:\n" << shown(r.err) << "\ninstead of:\n" << shown(err) << "\n";
    if (!r.out.empty())
        failure << "standard output not empty:\n" << shown(r.out) << "\n";
    return failure;
}

// Each of these argument counts (program name excluded) gives the usage
// text and nothing else.
inline void ExpectUsageOn(const std::string &program, const std::vector<int> &counts, const std::string &usage)
{
    for (int n : counts)
        EXPECT_TRUE(FailedWith(RunProgram(program, std::vector<std::string>(n, "x")), usage)) << program << " " << n;
}

// Every argument count from 0 to upTo but the forms gives the usage text and
// nothing else.
inline void ExpectUsageOnOtherCounts(const std::string &program, const std::vector<int> &forms, int upTo,
                                     const std::string &usage)
{
    std::vector<int> counts;
    for (int n = 0; n <= upTo; ++n)
        if (std::find(forms.begin(), forms.end(), n) == forms.end())
            counts.push_back(n);
    ExpectUsageOn(program, counts, usage);
}

// Test names for parameters that carry a label.
struct CaseLabel {
    template <class Param> std::string operator()(const testing::TestParamInfo<Param> &info) const
    {
        return info.param.label;
    }
};

// Test names for (case, program) parameters: the case's label, then the
// program.
struct LabelAndProgram {
    template <class Param> std::string operator()(const testing::TestParamInfo<Param> &info) const
    {
        return std::string(std::get<0>(info.param).label) + "_" + std::get<1>(info.param);
    }
};
