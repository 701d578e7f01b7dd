#pragma once
// Runs the benchmarks the command line names and says in the exit code whether every one met
// its goals: a benchmark that misses one ends with an error (SkipWithError), and the process
// then exits with 1, so a script or CI sees it without reading the table.
#include <benchmark/benchmark.h>

#include <stdlib.h>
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

// The library's own reporter for the format asked for (--benchmark_format, colour and tabular
// flags as it reads them), noting runs that ended with an error.
class GoalReporter : public benchmark::BenchmarkReporter {
public:
    bool missed = false;
    bool ReportContext(const Context& context) override { return shown_->ReportContext(context); }
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const auto& r : runs)
            missed = missed || r.error_occurred;
        shown_->ReportRuns(runs);
    }
    void Finalize() override { shown_->Finalize(); }

private:
    std::unique_ptr<benchmark::BenchmarkReporter> shown_{benchmark::CreateDefaultDisplayReporter()};
};

// 0 when every benchmark run met its goals, 1 otherwise, on a bad argument or when none ran.
inline int run_benchmarks(int* argc, char** argv)
{
    benchmark::Initialize(argc, argv);
    if (benchmark::ReportUnrecognizedArguments(*argc, argv))
        return 1;
    GoalReporter r;
    size_t ran = benchmark::RunSpecifiedBenchmarks(&r);
    benchmark::Shutdown();
    // A filter that matched nothing measured nothing: a misspelt name must not pass either.
    return r.missed || ran == 0 ? 1 : 0;
}

}  // namespace bench
