// The Compensation tab's two plots of a loaded table file: amplitude and phase against
// frequency, one series per table.
#pragma once

namespace orta {

// The two plots' titles.
inline constexpr char kAmplitudePlotTitle[] = "Amplitude Compensation";
inline constexpr char kPhasePlotTitle[] = "Phase Compensation";

class LoadedLut;
class PlotCanvas;

// Draws every table of `lut` on the two canvases (series "Global", or "CH<n>" per channel) and
// asks each for a redraw.
void plot_lut(const LoadedLut& lut, PlotCanvas& amplitude, PlotCanvas& phase);
// Both canvases show that there is no data.
void clear_lut_plots(PlotCanvas& amplitude, PlotCanvas& phase);

}  // namespace orta
