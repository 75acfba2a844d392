// "Routing / Tracking": which input drives each VCO output, and in which tracking mode.
#pragma once

#include <QGroupBox>

#include <array>
#include <map>
#include <vector>

#include <korlib/types.h>

#include "panels/output_row.h"

#include "setups/setup.h"

class QButtonGroup;
class QComboBox;
class QGridLayout;
class QRadioButton;

namespace Kor {
class VCO;
}

namespace orta {

class ConstantWidget;

class RoutingWidget : public QGroupBox {
  Q_OBJECT

 public:
  // One row's controls: the input selector, then "Track", "Hold", "External", "Constant".
  struct RowControls {
    QComboBox* input = nullptr;
    std::array<QRadioButton*, 4> modes{};
  };

  // vco is not owned and may be null (trial mode). The constant panel's emissions switch rows to
  // "Constant".
  RoutingWidget(Kor::VCO* vco, ConstantWidget* constant_widget,
                const std::vector<OutputRow>& output_rows, QWidget* parent = nullptr);

  Kor::VCO* vco = nullptr;
  ConstantWidget* constant_widget = nullptr;
  std::map<Kor::VCOOutput, RowControls> rows;
  // Each setting this panel sends successfully is written here, for saving a setup; not owned,
  // may be null.
  setups::Settings* sent = nullptr;

 private slots:
  void _on_constant_pressed(Kor::VCOOutput output_enum);

 private:
  void _add_row(QGridLayout* layout, int row, const QString& label, Kor::VCOOutput output_enum,
                int default_input = 0);
  void _route(Kor::VCOOutput output_enum);
};

}  // namespace orta
