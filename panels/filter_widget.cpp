// Filter buttons: Enable sends the fields, Disable the library's own defaults.
#include "panels/filter_widget.h"
#include "widgets/accessible_names.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <exception>

#include <korlib/vco.h>

#include "panels/number_reading.h"
#include "widgets/error_box.h"
#include "workflows/initial_values.h"

namespace orta {

// Builds the two filter rows and connects their four buttons. Each Enable handler parses its
// fields and passes them to the VCO, each Disable handler passes only false, and sent changes only
// when the call returns true. The fields are filled with initial values, but nothing is sent until
// a button is pressed.
FilterWidget::FilterWidget(Kor::VCO* vco_, QWidget* parent)
    : QGroupBox(QStringLiteral("Filters"), parent), vco(vco_) {
  cic_len = new QLineEdit(QString::number(initial::kCicLength), this);
  // The cutoff is shown with one decimal, and the field's text is what enable_iir later reads, so
  // an initial value with more decimals would be sent rounded.
  iir_cutoff = new QLineEdit(QString::number(initial::kIirCutoffKHz, 'f', 1), this);
  iir_stages = new QLineEdit(QString::number(initial::kIirStages), this);
  auto* btn_enable_cic = new QPushButton(QStringLiteral("Enable CIC"), this);
  auto* btn_disable_cic = new QPushButton(QStringLiteral("Disable CIC"), this);
  auto* btn_enable_iir = new QPushButton(QStringLiteral("Enable IIR"), this);
  auto* btn_disable_iir = new QPushButton(QStringLiteral("Disable IIR"), this);

  auto* grid = new QGridLayout(this);
  grid->addWidget(label_for(new QLabel(QStringLiteral("CIC Length (1-10)"), this), cic_len), 0, 0);
  grid->addWidget(cic_len, 0, 1);
  // Columns 2 and 3 stay empty in this row so that its buttons line up with those of the IIR row,
  // which has a second field there.
  grid->addWidget(btn_enable_cic, 0, 4);
  grid->addWidget(btn_disable_cic, 0, 5);
  grid->addWidget(label_for(new QLabel(QStringLiteral("IIR Cutoff (kHz)"), this), iir_cutoff), 1,
                  0);
  grid->addWidget(iir_cutoff, 1, 1);
  grid->addWidget(label_for(new QLabel(QStringLiteral("Stages (1-8)"), this), iir_stages), 1, 2);
  grid->addWidget(iir_stages, 1, 3);
  grid->addWidget(btn_enable_iir, 1, 4);
  grid->addWidget(btn_disable_iir, 1, 5);
  focus_in_order({cic_len, btn_enable_cic, btn_disable_cic, iir_cutoff, iir_stages, btn_enable_iir,
                  btn_disable_iir});

  connect(btn_enable_cic, &QPushButton::clicked, this, &FilterWidget::enable_cic);
  connect(btn_disable_cic, &QPushButton::clicked, this, &FilterWidget::disable_cic);
  connect(btn_enable_iir, &QPushButton::clicked, this, &FilterWidget::enable_iir);
  connect(btn_disable_iir, &QPushButton::clicked, this, &FilterWidget::disable_iir);
}

void FilterWidget::enable_cic() {
  on_device(vco, [&] {
    // "007" is read as 7, while "2.5" throws an error naming the CIC length before the VCO is
    // called. The range in the field's label is not tested here.
    const std::uint32_t length = read_whole_u32(cic_len->text(), QStringLiteral("CIC length"));
    if (vco->ConfigureCICFilter(true, length) && sent != nullptr) {
      sent->cic_filter = setups::CicFilter{true, length};
    }
  });
}

void FilterWidget::disable_cic() {
  on_device(vco, [&] {
    // No length: the library's default goes with it, whatever the field holds.
    if (vco->ConfigureCICFilter(false) && sent != nullptr) {
      sent->cic_filter = setups::CicFilter{};
    }
  });
}

// Both fields are read before the call, so a bad stage count also keeps a good cutoff from being
// sent. Cutoff 50.0 with 4 stages is recorded as IirFilter{true, 50.0, 4}.
void FilterWidget::enable_iir() {
  on_device(vco, [&] {
    const double cutoff = read_real(iir_cutoff->text());
    const std::uint32_t stages = read_whole_u32(iir_stages->text(), QStringLiteral("IIR stages"));
    if (vco->ConfigureIIRFilter(true, cutoff, stages) && sent != nullptr) {
      sent->iir_filter = setups::IirFilter{true, cutoff, stages};
    }
  });
}

void FilterWidget::disable_iir() {
  on_device(vco, [&] {
    if (vco->ConfigureIIRFilter(false) && sent != nullptr) {
      // The record takes the defaults of IirFilter rather than the fields' contents, since the
      // call above passed neither cutoff nor stages.
      sent->iir_filter = setups::IirFilter{};
    }
  });
}

}  // namespace orta
