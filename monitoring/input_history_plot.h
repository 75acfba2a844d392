// The Monitoring tab's history: both inputs, as voltages and as processed values, over the last
// minute, drawn from the same readings as the displays.
#pragma once

#include <QString>
#include <QVector>

#include <array>
#include <cstddef>
#include <deque>
#include <functional>

#include <korlib/types.h>
#include <qcustomplot.h>

class QShowEvent;

namespace orta {

class VCOEventBridge;

class InputHistoryPlot : public QCustomPlot {
  Q_OBJECT

 public:
  // Seconds of readings kept and shown.
  static constexpr double kWindowSeconds = 60.0;
  // While on screen, redrawn at most this often: a minute's plot moves little in a second, and a
  // redraw for each of the five readings a second would cost the panel several times its idle
  // CPU time (docs/performance.md).
  static constexpr double kRedrawSeconds = 1.0;
  // At most this many readings are kept, however fast they come: two minutes of the monitor's
  // five a second, so that the bound, not the clock, stops a flood. Each holds four numbers
  // and a time (40 bytes), so the history never takes more than 24 KB.
  static constexpr std::size_t kCapacity = 600;
  // The series, in the order of a reading's values.
  static const std::array<const char*, 4> kSeries;

  // Seconds on a monotonic clock; tests give one of their own.
  using Clock = std::function<double()>;

  // Readings arrive through `event_bridge`, when there is one (none in trial mode).
  explicit InputHistoryPlot(VCOEventBridge* event_bridge, QWidget* parent = nullptr,
                            Clock clock = {});

  // The readings kept, oldest first; a value the reading lacked, or could not be taken as a
  // number, is NaN and shows as a gap.
  struct Reading {
    double time = 0.0;
    std::array<double, 4> values{};
  };
  const std::deque<Reading>& readings() const { return _readings; }

  // Writes the readings kept (the last minute) in the recording's CSV form, each stamped with
  // the UTC time at which it arrived. False when the file could not be written.
  bool save_data(const QString& path) const;

 signals:
  // At each redraw: of the curves alone, or, when a scale changed, of the whole plot (queued).
  void redrawn();

 public slots:
  // "Save Data…" of the context menu: asks for a file and saves there; a failure is reported in
  // a box.
  void save_data_as();
  // Keeps the reading and, while the plot is on screen, redraws at the next idle moment.
  void add_readings(const Kor::AnalogDataStr& latest);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void _forget_old(double now);
  void _redraw();

  Clock _clock;
  double _last_redraw = 0.0;
  std::deque<Reading> _readings;
  std::array<QCPGraph*, 4> _graphs{};
  QCPItemText* _placeholder = nullptr;
  QCPLayer* _curves = nullptr;
  // Whether each area's value scale has been fitted to data yet.
  std::array<bool, 2> _scaled{};
};

}  // namespace orta
