#pragma once
// Runs the benchmarks the command line names and says in the exit code whether every one met
// its goals: a benchmark that misses one ends with an error (SkipWithError), and the process
// then exits with 1, so a script or CI sees it without reading the table.
#include <benchmark/benchmark.h>

#include <string.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace bench {

// Resident memory of a process in KiB (0: this process); 0 when it cannot be read.
inline long resident_kb(pid_t pid = 0)
{
    std::ifstream f("/proc/" + (pid ? std::to_string(pid) : std::string("self")) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.compare(0, 6, "VmRSS:") == 0)
            return strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

// The library's reporter for the format asked for, noting runs that ended with an error.
template <class Base>
class GoalReporter : public Base {
public:
    using Base::Base;
    bool missed = false;
    void ReportRuns(const std::vector<benchmark::BenchmarkReporter::Run>& runs) override
    {
        for (const auto& r : runs)
            missed = missed || r.error_occurred;
        Base::ReportRuns(runs);
    }
};

// 0 when every benchmark run met its goals, 1 otherwise, on a bad argument or when none ran.
inline int run_benchmarks(int* argc, char** argv)
{
    // The format is read before Initialize, which takes the flags out of argv.
    std::string format = "console";
    bool tabular = false;
    for (int i = 1; i < *argc; i++) {
        if (strncmp(argv[i], "--benchmark_format=", 19) == 0)
            format = argv[i] + 19;
        else if (strcmp(argv[i], "--benchmark_counters_tabular=true") == 0)
            tabular = true;
    }
    benchmark::Initialize(argc, argv);
    if (benchmark::ReportUnrecognizedArguments(*argc, argv))
        return 1;
    bool missed;
    size_t ran;
    if (format == "json") {
        GoalReporter<benchmark::JSONReporter> r;
        ran = benchmark::RunSpecifiedBenchmarks(&r);
        missed = r.missed;
    } else if (format == "csv") {
        GoalReporter<benchmark::CSVReporter> r;
        ran = benchmark::RunSpecifiedBenchmarks(&r);
        missed = r.missed;
    } else {
        // Colours only on a terminal, as the library's own reporter does.
        int opts = isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_Color : benchmark::ConsoleReporter::OO_None;
        if (tabular)
            opts |= benchmark::ConsoleReporter::OO_Tabular;
        GoalReporter<benchmark::ConsoleReporter> r((benchmark::ConsoleReporter::OutputOptions)opts);
        ran = benchmark::RunSpecifiedBenchmarks(&r);
        missed = r.missed;
    }
    benchmark::Shutdown();
    // A filter that matched nothing measured nothing: a misspelt name must not pass either.
    return missed || ran == 0 ? 1 : 0;
}

}  // namespace bench
