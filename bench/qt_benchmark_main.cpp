// The main() of the benchmarks that drive widgets: Google Benchmark's own main, run with the
// QApplication that the widgets need alive for as long as they exist.
#include <benchmark/benchmark.h>

#include <QApplication>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
