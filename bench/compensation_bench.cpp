// The Compensation tab's cost with the largest sample (4 channels of 16384 points): importing the
// .lut file and redrawing both plots, against merely reading the file's bytes and against one
// bare std::from_chars pass over them.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include <korlib/compensation.h>

#include "compensation/compensation_widget.h"
#include "compensation/lut_plots.h"
#include "compensation/plot_canvas.h"
#include "workflows/loaded_lut.h"

namespace {

const std::string kFile = ORTA_EXAMPLES_DIR "/per_channel_4ch_16384.lut";

std::string ReadBytes() {
  std::ifstream in(kFile, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Every number in the text, read with from_chars and nothing checked: the least any reader of
// this format must do.
double FromCharsPass(const std::string& text) {
  double sum = 0.0;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const char c = *p;
    if (c == '#') {
      while (p < end && *p != '\n') ++p;
      continue;
    }
    if ((c >= '0' && c <= '9') || c == '-' || c == '.') {
      double value = 0.0;
      const auto [next, error] = std::from_chars(p, end, value);
      if (error == std::errc()) {
        sum += value;
        p = next;
        continue;
      }
    }
    ++p;
  }
  return sum;
}

void ReadFile(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ReadBytes());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(ReadBytes().size()));
}
BENCHMARK(ReadFile)->Unit(benchmark::kMillisecond);

void BareFromCharsFromFile(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(FromCharsPass(ReadBytes()));
}
BENCHMARK(BareFromCharsFromFile)->Unit(benchmark::kMillisecond);

void ImportFile(benchmark::State& state) {
  for (auto _ : state) {
    const Kor::CompensationTableImporter importer(kFile);
    if (!importer.IsValid()) state.SkipWithError(importer.ErrorMessage().c_str());
    benchmark::DoNotOptimize(importer.Size());
  }
}
BENCHMARK(ImportFile)->Unit(benchmark::kMillisecond);

void BareFromCharsInMemory(benchmark::State& state) {
  const std::string text = ReadBytes();
  for (auto _ : state) benchmark::DoNotOptimize(FromCharsPass(text));
}
BENCHMARK(BareFromCharsInMemory)->Unit(benchmark::kMillisecond);

void ImportInMemory(benchmark::State& state) {
  const std::string text = ReadBytes();
  for (auto _ : state) {
    const auto importer = Kor::CompensationTableImporter::FromText(text);
    benchmark::DoNotOptimize(importer.IsValid());
  }
}
BENCHMARK(ImportInMemory)->Unit(benchmark::kMillisecond);

// A tab of 1000 by 700 pixels, shown offscreen, and the sample's four channel tables.
struct LoadedTab {
  LoadedTab() {
    tab.resize(1000, 700);
    tab.show();
    QApplication::processEvents();
  }
  orta::CompensationWidget tab{orta::trial_mode, nullptr};
  orta::PlotCanvas& amplitude = *tab.findChild<orta::PlotCanvas*>(QStringLiteral("amplitude_plot"));
  orta::PlotCanvas& phase = *tab.findChild<orta::PlotCanvas*>(QStringLiteral("phase_plot"));
  const orta::LoadedLut lut = orta::LoadedLut::load(kFile);
};

// The tables to series, both plot areas rebuilt, nothing painted.
void RefreshPlotsWithoutPainting(benchmark::State& state) {
  LoadedTab loaded;
  for (auto _ : state) orta::plot_lut(loaded.lut, loaded.amplitude, loaded.phase);
}
BENCHMARK(RefreshPlotsWithoutPainting)->Unit(benchmark::kMillisecond);

// A synchronous repaint of both canvases, as the idle redraw does it.
void PaintBothPlots(benchmark::State& state) {
  LoadedTab loaded;
  orta::plot_lut(loaded.lut, loaded.amplitude, loaded.phase);
  for (auto _ : state) {
    loaded.amplitude.replot(QCustomPlot::rpImmediateRefresh);
    loaded.phase.replot(QCustomPlot::rpImmediateRefresh);
  }
}
BENCHMARK(PaintBothPlots)->Unit(benchmark::kMillisecond);

// Both together: what the operator waits for between a load and the new curves.
void DrawBothPlots(benchmark::State& state) {
  LoadedTab loaded;
  for (auto _ : state) {
    orta::plot_lut(loaded.lut, loaded.amplitude, loaded.phase);
    loaded.amplitude.replot(QCustomPlot::rpImmediateRefresh);
    loaded.phase.replot(QCustomPlot::rpImmediateRefresh);
  }
  state.counters["canvas_w"] = loaded.amplitude.width();
  state.counters["canvas_h"] = loaded.amplitude.height();
}
BENCHMARK(DrawBothPlots)->Unit(benchmark::kMillisecond);

}  // namespace
