// Routing rows: every change sends the row's input and mode; a button that turns off sends nothing.
#include "panels/routing_widget.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDebug>
#include <QGridLayout>
#include <QLabel>
#include <QRadioButton>

#include <exception>

#include <korlib/vco.h>

#include "panels/constant_widget.h"
#include "widgets/accessible_names.h"
#include "widgets/named_combo_box.h"
#include "workflows/initial_values.h"

namespace orta {

namespace {

constexpr std::array<Kor::VCOTracking, 4> kModes{Kor::VCOTracking::TRACK, Kor::VCOTracking::HOLD,
                                                 Kor::VCOTracking::PIN_CONTROLLED,
                                                 Kor::VCOTracking::CONSTANT};
constexpr std::size_t kConstantMode = 3;

}  // namespace

RoutingWidget::RoutingWidget(Kor::VCO* vco_, ConstantWidget* constant_widget_,
                             const std::vector<OutputRow>& output_rows, QWidget* parent)
    : QGroupBox(QStringLiteral("Routing / Tracking"), parent),
      vco(vco_),
      constant_widget(constant_widget_) {
  auto* grid = new QGridLayout(this);
  grid->addWidget(new QLabel(QStringLiteral("Output"), this), 0, 0);
  grid->addWidget(new QLabel(QStringLiteral("Input"), this), 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("Mode"), this), 0, 2, 1, 4);
  int row = 1;
  for (const OutputRow& entry : output_rows) {
    _add_row(grid, row++, entry.label, entry.output, entry.default_input);
  }
  if (constant_widget != nullptr) {
    connect(constant_widget, &ConstantWidget::constantPressed, this,
            &RoutingWidget::_on_constant_pressed);
  }
}

void RoutingWidget::_add_row(QGridLayout* layout, int row, const QString& label,
                             Kor::VCOOutput output_enum, int default_input) {
  RowControls controls;
  // Named by its row, so that a screen reader says which output it routes.
  controls.input = new NamedComboBox(label + QStringLiteral(" input"), this);
  controls.input->addItems({QStringLiteral("Input A"), QStringLiteral("Input B")});
  controls.input->setCurrentIndex(default_input);
  auto* group = new QButtonGroup(this);
  group->setExclusive(true);
  const std::array<QString, 4> texts{QStringLiteral("Track"), QStringLiteral("Hold"),
                                     QStringLiteral("External"), QStringLiteral("Constant")};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    controls.modes[i] = new QRadioButton(texts[i], this);
    group->addButton(controls.modes[i]);
  }
  for (std::size_t i = 0; i < kModes.size(); ++i) {
    controls.modes[i]->setChecked(kModes[i] == initial::kTrackingMode);
  }
  // The row's label names its input choice; the mode buttons say which row they belong to.
  for (QRadioButton* mode : controls.modes) {
    mode->setAccessibleDescription(label + QStringLiteral(" mode"));
  }

  layout->addWidget(label_for(new QLabel(label, this), controls.input), row, 0);
  layout->addWidget(controls.input, row, 1);
  for (std::size_t i = 0; i < controls.modes.size(); ++i) {
    layout->addWidget(controls.modes[i], row, 2 + static_cast<int>(i));
  }
  rows[output_enum] = controls;

  // Connected after the initial choices, so building the row sends nothing.
  connect(controls.input, &QComboBox::currentIndexChanged, this,
          [this, output_enum] { _route(output_enum); });
  for (QRadioButton* button : controls.modes) {
    connect(button, &QRadioButton::toggled, this, [this, output_enum](bool checked) {
      if (checked) {
        _route(output_enum);
      }
    });
  }
}

void RoutingWidget::_route(Kor::VCOOutput output_enum) {
  if (vco == nullptr) {
    return;
  }
  const RowControls& controls = rows.at(output_enum);
  Kor::VCOTracking mode = Kor::VCOTracking::TRACK;
  for (std::size_t i = 0; i < controls.modes.size(); ++i) {
    if (controls.modes[i]->isChecked()) {
      mode = kModes[i];
      break;
    }
  }
  const int index = controls.input->currentIndex();
  const Kor::VCOInput input = initial::kRoutingInputs.at(index == 1 ? 1 : 0);
  // The routing panel shows no box; a failed send leaves a diagnostic line and the operator's
  // choice on screen, and TrackingMode is not sent after a failed Route.
  try {
    const bool routed = vco->Route(output_enum, input);
    const bool tracked = vco->TrackingMode(output_enum, mode);
    if (routed && tracked && sent != nullptr) {
      auto& row = sent->routing[static_cast<std::size_t>(output_enum)];
      // A row that stays constant keeps the constant value sent for it.
      std::optional<double> constant;
      if (mode == Kor::VCOTracking::CONSTANT && row && row->mode == Kor::VCOTracking::CONSTANT) {
        constant = row->constant;
      }
      row = setups::RoutingRow{input, mode, constant};
    }
  } catch (const std::exception& failure) {
    qWarning().noquote() << "Routing of" << Kor::ToString(output_enum)
                         << "failed:" << failure.what();
  }
}

void RoutingWidget::_on_constant_pressed(Kor::VCOOutput output_enum) {
  const auto found = rows.find(output_enum);
  if (found == rows.end()) {
    return;
  }
  // Checking a button that is already checked emits nothing, so a row already constant sends
  // nothing.
  found->second.modes[kConstantMode]->setChecked(true);
}

}  // namespace orta
