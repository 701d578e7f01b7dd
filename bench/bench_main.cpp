// The main of the benchmark binaries without one of their own.
#include "bench_main.h"

int main(int argc, char** argv)
{
    return bench::run_benchmarks(&argc, argv);
}
