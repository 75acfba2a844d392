// Every command of the simulated device, from its decoded arguments to the device model.
#include "sim/command_table.h"

#include "sim/nv_contents.h"

namespace Kor::Sim::detail {

namespace {

using Kor::detail::EventParams;

Outcome Answer(Reply reply) { return Outcome{.reply = std::move(reply)}; }

// A command that changes state at once and answers true.
CommandSpec Setter(std::size_t arg_count, std::function<void(DeviceModel&, const ArgReader&)> set) {
  return {.arg_count = arg_count,
          .run = [set = std::move(set)](DeviceModel& m, const ArgReader& a, const Timing&) {
            set(m, a);
            return Answer(true);
          }};
}

// A query that answers from discovery data, connected or not.
CommandSpec Query(std::function<Reply(const DeviceModel&)> answer, bool answers_bool = false) {
  return {.needs_connection = false,
          .answers_bool = answers_bool,
          .run = [answer = std::move(answer)](DeviceModel& m, const ArgReader&, const Timing&) {
            return Answer(answer(m));
          }};
}

Outcome Stored(std::function<NvContents(const DeviceModel&, NvContents)> store) {
  return Outcome{.reply = true, .store = std::move(store)};
}

// Moving a table takes the device time in proportion to its size: the base time for up to 4096
// points, and as much again for every further 4096.
std::chrono::milliseconds TransferTime(std::chrono::milliseconds base, const PointTable& points) {
  return base + base * static_cast<std::int64_t>(points.size() / 4096);
}

using TransferEnd = CompensationEvents (*)(DeviceModel&, const DeviceModel::Transfer&, bool fail);

// A download or verification: it ends with `end`'s event once its time has passed. The device
// holds the table meanwhile, not the event: one table of each kind at a time.
Outcome StartTransfer(DeviceModel& m, DeviceModel::TransferKind kind, const PointTable& points,
                      std::chrono::milliseconds delay, TransferEnd end) {
  const auto transfer = m.StartTableTransfer(kind, points);
  Completion done{delay, [transfer, end](DeviceModel& model, double, bool fail) {
                    return RaisedEvent{MessageId(end(model, transfer, fail)), 0};
                  }};
  return Outcome{.reply = true, .completion = std::move(done)};
}

std::map<std::string, CommandSpec> MakeCommands() {
  std::map<std::string, CommandSpec> c;

  // ---- System and its units ----
  c["System.Connect"] = {.needs_connection = false,
                         .answers_bool = false,
                         .run = [](DeviceModel& m, const ArgReader&, const Timing& timing) {
                           if (m.Connected()) return Outcome{};
                           m.CheckReachable();
                           return Outcome{
                               .busy = timing.connect,
                               .after_busy = [](DeviceModel& model) { model.SetConnected(true); },
                               .claims_memory = true};
                         }};
  c["System.Open"] = {
      .needs_connection = false,
      .run = [](DeviceModel& m, const ArgReader&, const Timing&) { return Answer(m.Open()); }};
  c["System.Disconnect"] = {.needs_connection = false,
                            .answers_bool = false,
                            .run = [](DeviceModel& m, const ArgReader&, const Timing&) {
                              m.SetConnected(false);
                              return Outcome{};
                            }};
  c["System.ConnPort"] = Query([](const DeviceModel& m) { return m.Spec().port; });
  c["Ctlr.Model"] = Query([](const DeviceModel& m) { return m.Spec().model; });
  c["Ctlr.Description"] = Query([](const DeviceModel& m) { return m.Description(); });
  c["Ctlr.GetVersion"] = Query([](const DeviceModel& m) { return m.Spec().controller_fw; });
  c["Ctlr.IsValid"] = Query([](const DeviceModel& m) { return m.Connected(); }, true);
  c["Synth.Model"] = Query([](const DeviceModel& m) { return m.Spec().model; });
  c["Synth.Description"] =
      Query([](const DeviceModel& m) { return m.Spec().model + " DDS synthesiser module"; });
  c["Synth.GetVersion"] = Query([](const DeviceModel& m) { return m.Spec().synth_fw; });
  c["Synth.IsValid"] = Query([](const DeviceModel& m) { return m.SynthValid(); }, true);

  // ---- VCO ----
  c["VCO.ConfigureCICFilter"] = Setter(
      2, [](DeviceModel& m, const ArgReader& a) { m.ConfigureCic(a.Bool(0), a.Integer(1)); });
  c["VCO.ConfigureIIRFilter"] = Setter(3, [](DeviceModel& m, const ArgReader& a) {
    m.ConfigureIir(a.Bool(0), a.Number(1), a.Integer(2));
  });
  c["VCO.SetFrequencyRange"] = {
      .arg_count = 3, .run = [](DeviceModel& m, const ArgReader& a, const Timing&) {
        return Answer(m.SetFrequencyRange(a.Number(0), a.Number(1), a.Channel(2)));
      }};
  c["VCO.SetAmplitudeRange"] = {
      .arg_count = 3, .run = [](DeviceModel& m, const ArgReader& a, const Timing&) {
        return Answer(m.SetAmplitudeRange(a.Number(0), a.Number(1), a.Channel(2)));
      }};
  c["VCO.SetConstantFrequency"] = Setter(2, [](DeviceModel& m, const ArgReader& a) {
    m.SetConstantFrequency(a.Number(0), a.Channel(1));
  });
  c["VCO.SetConstantAmplitude"] = Setter(2, [](DeviceModel& m, const ArgReader& a) {
    m.SetConstantAmplitude(a.Number(0), a.Channel(1));
  });
  c["VCO.ApplyDigitalGain"] =
      Setter(1, [](DeviceModel& m, const ArgReader& a) { m.ApplyDigitalGain(a.Enum<VCOGain>(0)); });
  c["VCO.Route"] = Setter(2, [](DeviceModel& m, const ArgReader& a) {
    m.Route(a.Enum<VCOOutput>(0), a.Enum<VCOInput>(1));
  });
  c["VCO.TrackingMode"] = Setter(2, [](DeviceModel& m, const ArgReader& a) {
    m.TrackingMode(a.Enum<VCOOutput>(0), a.Enum<VCOTracking>(1));
  });
  c["VCO.RFMute"] = Setter(
      2, [](DeviceModel& m, const ArgReader& a) { m.RFMute(a.Enum<VCOMute>(0), a.Channel(1)); });
  c["VCO.SaveStartupState"] = {.run = [](DeviceModel&, const ArgReader&, const Timing&) {
    return Stored(
        [](const DeviceModel& m, NvContents nv) { return m.WithVcoState(std::move(nv)); });
  }};
  c["VCO.ReadVoltageInput"] = {
      .raises_event = true, .run = [](DeviceModel& m, const ArgReader&, const Timing& timing) {
        const auto sequence = static_cast<int>(m.NextReadSequence());
        Completion done{timing.read_voltage,
                        [sequence](DeviceModel& model, double seconds, bool fail) {
                          // A reading that ends after a disconnect has nothing to read.
                          if (fail || !model.Connected()) {
                            return RaisedEvent{MessageId(VCOEvents::VCO_READ_FAILED), sequence};
                          }
                          model.TakeReading(seconds);
                          return RaisedEvent{MessageId(VCOEvents::VCO_UPDATE_AVAILABLE), sequence};
                        }};
        return Outcome{.reply = true, .completion = std::move(done)};
      }};
  c["VCO.GetVoltageInputDataStr"] = {.answers_bool = false,
                                     .run = [](DeviceModel& m, const ArgReader&, const Timing&) {
                                       return Answer(m.LatestReading());
                                     }};

  // ---- Signal path and system functions ----
  c["SignalPath.UpdateDDSPowerLevel"] =
      Setter(1, [](DeviceModel& m, const ArgReader& a) { m.UpdateDDSPowerLevel(a.Number(0)); });
  c["SignalPath.UpdateRFAmplitude"] = Setter(3, [](DeviceModel& m, const ArgReader& a) {
    m.UpdateRFAmplitude(a.Enum<AmplitudeControl>(0), a.Number(1), a.Channel(2));
  });
  c["SignalPath.EnableImagePathCompensation"] = Setter(2, [](DeviceModel& m, const ArgReader& a) {
    m.EnableImagePathCompensation(a.Enum<Compensation>(0), a.Enum<Compensation>(1));
  });
  c["SignalPath.PhaseResync"] =
      Setter(0, [](DeviceModel& m, const ArgReader&) { m.PhaseResync(); });
  c["SystemFunc.EnableAmplifier"] =
      Setter(1, [](DeviceModel& m, const ArgReader& a) { m.EnableAmplifier(a.Bool(0)); });
  c["SystemFunc.StoreStartupConfig"] = {
      .arg_count = 8, .run = [](DeviceModel& m, const ArgReader& a, const Timing&) {
        const StartupRecord record{.dds_power = a.Number(0),
                                   .amplitude_ch1 = a.Number(1),
                                   .amplitude_ch2 = a.Number(2),
                                   .amplitude_source = a.Enum<AmplitudeControl>(3),
                                   .rf_gate = a.Bool(4),
                                   .amplitude_compensation = a.Enum<Compensation>(5),
                                   .phase_compensation = a.Enum<Compensation>(6),
                                   .phase_resync_on_startup = a.Bool(7)};
        m.WithStartup({}, record);  // refuses bad values before anything is written
        return Stored([record](const DeviceModel& model, NvContents nv) {
          return model.WithStartup(std::move(nv), record);
        });
      }};

  // ---- Compensation tables ----
  c["CompensationTableDownload.StartDownload"] = {
      .arg_count = 1,
      .raises_event = true,
      .run = [](DeviceModel& m, const ArgReader& a, const Timing& t) {
        return StartTransfer(
            m, DeviceModel::TransferKind::Download, a.Table(0),
            TransferTime(t.download, a.Table(0)),
            [](DeviceModel& model, const DeviceModel::Transfer& transfer, bool fail) {
              return model.FinishDownload(transfer, fail) ? CompensationEvents::DOWNLOAD_FINISHED
                                                          : CompensationEvents::DOWNLOAD_ERROR;
            });
      }};
  c["CompensationTableDownload.StartVerify"] = {
      .arg_count = 1,
      .raises_event = true,
      .run = [](DeviceModel& m, const ArgReader& a, const Timing& t) {
        return StartTransfer(
            m, DeviceModel::TransferKind::Verify, a.Table(0), TransferTime(t.verify, a.Table(0)),
            [](DeviceModel& model, const DeviceModel::Transfer& transfer, bool fail) {
              return model.FinishVerify(transfer, fail) == kVerifyOk
                         ? CompensationEvents::VERIFY_SUCCESS
                         : CompensationEvents::VERIFY_FAIL;
            });
      }};
  c["CompensationTableDownload.GetVerifyError"] = {
      .answers_bool = false, .run = [](DeviceModel& m, const ArgReader&, const Timing&) {
        return Answer(std::int64_t{m.VerifyError()});
      }};
  c["CompensationTableDownload.Store"] = {
      .arg_count = 3,
      .answers_bool = false,
      .run = [](DeviceModel& m, const ArgReader& a, const Timing& t) {
        if (a.Enum<FileDefault>(0) != FileDefault::NON_DEFAULT) {
          throw Error("This device keeps no default compensation table; store it as NON_DEFAULT");
        }
        const std::string name = a.Text(1);
        const PointTable points = a.Table(2);
        m.CheckTable(points);
        m.WithTable({}, name, points);  // refuses a bad name before anything is written
        return Outcome{.reply = std::int64_t{m.StoredIndex(name)},
                       .busy = TransferTime(t.store, points),
                       .store = [name, points](const DeviceModel& model, NvContents nv) {
                         return model.WithTable(std::move(nv), name, points);
                       }};
      }};
  return c;
}

}  // namespace

// Lives for the whole process, like every table the event thread can reach.
const std::map<std::string, CommandSpec>& Commands() {
  static const auto* const commands = new std::map<std::string, CommandSpec>(MakeCommands());
  return *commands;
}

}  // namespace Kor::Sim::detail
