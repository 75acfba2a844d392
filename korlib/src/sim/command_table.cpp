// Every command of the simulated device, from its decoded arguments to the device model.
#include "sim/command_table.h"

#include "sim/nv_contents.h"

namespace Kor::Sim::detail {

namespace {

using Kor::detail::EventParams;

// Turns an operation into a function that decodes its arguments, acts on the device model and
// returns an Outcome, which tells the backend what is still to be done. Setter and Query wrap
// commands that finish at once; Stored, StartTransfer and the longer lambdas add device time, a
// memory write or an event that comes later. A refused command throws instead of returning an
// Outcome, so nothing stays pending for it. CommandOf finds the function in a table that is built
// on first use and indexed by the operation's value.
Outcome Answer(Reply reply) { return Outcome{.reply = std::move(reply)}; }

// A command that changes state at once and answers true.
RunCommand Setter(std::function<void(DeviceModel&, const ArgReader&)> set) {
  // The model call inside `set` receives arguments that are already decoded, so an argument of the
  // wrong kind throws before the model changes.
  return [set = std::move(set)](DeviceModel& m, const ArgReader& a, const Timing&) {
    set(m, a);
    return Answer(true);
  };
}

// A query that answers from the model at once.
RunCommand Query(std::function<Reply(const DeviceModel&)> answer) {
  return [answer = std::move(answer)](DeviceModel& m, const ArgReader&, const Timing&) {
    return Answer(answer(m));
  };
}

// `store` is handed the memory contents and returns the new ones, so a command replaces its own
// record and passes the others through. The answer true is fixed here; a refusal has to be thrown
// before this point.
Outcome Stored(std::function<NvContents(const DeviceModel&, NvContents)> store) {
  return Outcome{.reply = true, .store = std::move(store)};
}

// Moving a table takes the device time in proportion to its size: the base time for up to 4096
// points, and as much again for every further 4096.
std::chrono::milliseconds TransferTime(std::chrono::milliseconds base, const PointTable& points) {
  // The integer division drops the remainder: 4095 points give 0 and take the plain base time,
  // 4096 give 1 and take twice the base, 10000 give 2 and take three times the base.
  return base + base * static_cast<std::int64_t>(points.size() / 4096);
}

using TransferEnd = CompensationEvents (*)(DeviceModel&, const DeviceModel::Transfer&, bool fail);

// A download or verification: it ends with `end`'s event once its time has passed. The device
// holds the table meanwhile, not the event: one table of each kind at a time.
Outcome StartTransfer(DeviceModel& m, DeviceModel::TransferKind kind, const PointTable& points,
                      std::chrono::milliseconds delay, TransferEnd end) {
  // Throws for a table the device cannot take, before any completion exists. The returned ticket
  // holds numbers, not points, so the completion below can copy it cheaply.
  const auto transfer = m.StartTableTransfer(kind, points);
  // `end` is a plain function pointer, so only lambdas without captures fit; what they need comes
  // through the model and the ticket.
  Completion done{delay, [transfer, end](DeviceModel& model, double, bool fail) {
                    return RaisedEvent{MessageId(end(model, transfer, fail)), 0};
                  }};
  // The answer true says that the transfer has started. Whether it succeeded is known only from
  // the event.
  return Outcome{.reply = true, .completion = std::move(done)};
}

// One case per operation; the compiler names a missing one.
RunCommand Behaviour(Operation op) {
  using O = Operation;
  switch (op) {
    // ---- System and its units ----
    case O::Connect:
      return [](DeviceModel& m, const ArgReader&, const Timing& timing) {
        // Connecting again is no error: it ends at once, with no waiting time and no claim on the
        // memory file.
        if (m.Connected()) return Outcome{};
        // An unreachable controller is refused here, before the waiting time. The model counts as
        // connected only when after_busy runs, so it still reads as disconnected during the wait.
        m.CheckReachable();
        return Outcome{.busy = timing.connect,
                       .after_busy = [](DeviceModel& model) { model.SetConnected(true); },
                       .claims_memory = true};
      };
    case O::Open:
      // There are three endings: true, false for a port that reports failure quietly, and an
      // exception for one that cannot be opened.
      return [](DeviceModel& m, const ArgReader&, const Timing&) { return Answer(m.Open()); };
    case O::Disconnect:
      return [](DeviceModel& m, const ArgReader&, const Timing&) {
        // Dropping the link also changes the model's connection count, which makes transfers under
        // way end as failed.
        m.SetConnected(false);
        return Outcome{};
      };
    case O::ConnPort:
      return Query([](const DeviceModel& m) { return m.Spec().port; });
    case O::ControllerModel:
    case O::SynthModel:
      return Query([](const DeviceModel& m) { return m.Spec().model; });
    case O::ControllerDescription:
      return Query([](const DeviceModel& m) { return m.Description(); });
    case O::ControllerVersion:
      return Query([](const DeviceModel& m) { return m.Spec().controller_fw; });
    case O::ControllerValid:
      return Query([](const DeviceModel& m) { return m.Connected(); });
    case O::SynthDescription:
      return Query([](const DeviceModel& m) { return m.Spec().model + " DDS synthesiser module"; });
    case O::SynthVersion:
      return Query([](const DeviceModel& m) { return m.Spec().synth_fw; });
    case O::SynthValid:
      return Query([](const DeviceModel& m) { return m.SynthValid(); });

    // ---- VCO ----
    case O::ConfigureCICFilter:
      return Setter(
          [](DeviceModel& m, const ArgReader& a) { m.ConfigureCic(a.Bool(0), a.Integer(1)); });
    case O::ConfigureIIRFilter:
      return Setter([](DeviceModel& m, const ArgReader& a) {
        m.ConfigureIir(a.Bool(0), a.Number(1), a.Integer(2));
      });
    case O::SetFrequencyRange:
      // Not a Setter, because the model's own answer counts: false when the lower limit is not
      // below the upper one, while a value outside the model's limits throws.
      return [](DeviceModel& m, const ArgReader& a, const Timing&) {
        return Answer(m.SetFrequencyRange(a.Number(0), a.Number(1), a.Channel(2)));
      };
    case O::SetAmplitudeRange:
      return [](DeviceModel& m, const ArgReader& a, const Timing&) {
        return Answer(m.SetAmplitudeRange(a.Number(0), a.Number(1), a.Channel(2)));
      };
    case O::SetConstantFrequency:
      return Setter([](DeviceModel& m, const ArgReader& a) {
        m.SetConstantFrequency(a.Number(0), a.Channel(1));
      });
    case O::SetConstantAmplitude:
      return Setter([](DeviceModel& m, const ArgReader& a) {
        m.SetConstantAmplitude(a.Number(0), a.Channel(1));
      });
    case O::ApplyDigitalGain:
      return Setter(
          [](DeviceModel& m, const ArgReader& a) { m.ApplyDigitalGain(a.Enum<VCOGain>(0)); });
    case O::Route:
      return Setter([](DeviceModel& m, const ArgReader& a) {
        m.Route(a.Enum<VCOOutput>(0), a.Enum<VCOInput>(1));
      });
    case O::TrackingMode:
      return Setter([](DeviceModel& m, const ArgReader& a) {
        m.TrackingMode(a.Enum<VCOOutput>(0), a.Enum<VCOTracking>(1));
      });
    case O::RFMute:
      return Setter(
          [](DeviceModel& m, const ArgReader& a) { m.RFMute(a.Enum<VCOMute>(0), a.Channel(1)); });
    case O::SaveStartupState:
      return [](DeviceModel&, const ArgReader&, const Timing&) {
        // The VCO state is taken from the model passed in when the store step runs, not copied at
        // this point.
        return Stored(
            [](const DeviceModel& m, NvContents nv) { return m.WithVcoState(std::move(nv)); });
      };
    case O::ReadVoltageInput:
      return [](DeviceModel& m, const ArgReader&, const Timing& timing) {
        // The number is drawn when the reading is requested, so both the success and the failure
        // event can be matched to their request. The first request after power-on gets 1.
        const auto sequence = static_cast<int>(m.NextReadSequence());
        Completion done{timing.read_voltage,
                        [sequence](DeviceModel& model, double seconds, bool fail) {
                          // A reading that ends after a disconnect has nothing to read.
                          if (fail || !model.Connected()) {
                            return RaisedEvent{MessageId(VCOEvents::VCO_READ_FAILED), sequence};
                          }
                          // The inputs are sampled when the delay is over, so the reading reflects
                          // the VCO settings of that moment and not those at the request.
                          model.TakeReading(seconds);
                          return RaisedEvent{MessageId(VCOEvents::VCO_UPDATE_AVAILABLE), sequence};
                        }};
        return Outcome{.reply = true, .completion = std::move(done)};
      };
    case O::GetVoltageInputDataStr:
      // Answers with the last completed reading and starts none. Until one completes after
      // power-on, that is the empty record PowerOn leaves.
      return
          [](DeviceModel& m, const ArgReader&, const Timing&) { return Answer(m.LatestReading()); };

    // ---- Signal path and system functions ----
    case O::UpdateDDSPowerLevel:
      return Setter([](DeviceModel& m, const ArgReader& a) { m.UpdateDDSPowerLevel(a.Number(0)); });
    case O::UpdateRFAmplitude:
      return Setter([](DeviceModel& m, const ArgReader& a) {
        m.UpdateRFAmplitude(a.Enum<AmplitudeControl>(0), a.Number(1), a.Channel(2));
      });
    case O::EnableImagePathCompensation:
      return Setter([](DeviceModel& m, const ArgReader& a) {
        m.EnableImagePathCompensation(a.Enum<Compensation>(0), a.Enum<Compensation>(1));
      });
    case O::PhaseResync:
      return Setter([](DeviceModel& m, const ArgReader&) { m.PhaseResync(); });
    case O::EnableAmplifier:
      return Setter([](DeviceModel& m, const ArgReader& a) { m.EnableAmplifier(a.Bool(0)); });
    case O::StoreStartupConfig:
      return [](DeviceModel& m, const ArgReader& a, const Timing&) {
        // Decoding the whole record first means that a bad argument at any place, even the last,
        // is refused before the trial run below.
        const StartupRecord record{.dds_power = a.Number(0),
                                   .amplitude_ch1 = a.Number(1),
                                   .amplitude_ch2 = a.Number(2),
                                   .amplitude_source = a.Enum<AmplitudeControl>(3),
                                   .rf_gate = a.Bool(4),
                                   .amplitude_compensation = a.Enum<Compensation>(5),
                                   .phase_compensation = a.Enum<Compensation>(6),
                                   .phase_resync_on_startup = a.Bool(7)};
        m.WithStartup({}, record);  // refuses bad values before anything is written
        // Only the memory contents change here. The running signal settings stay as they are, and
        // the record takes effect at the next PowerOn.
        return Stored([record](const DeviceModel& model, NvContents nv) {
          return model.WithStartup(std::move(nv), record);
        });
      };

    // ---- Compensation tables ----
    case O::StartDownload:
      return [](DeviceModel& m, const ArgReader& a, const Timing& t) {
        // The table is passed to the model, which keeps its own copy until the transfer ends; the
        // delay grows with the number of points.
        return StartTransfer(
            m, DeviceModel::TransferKind::Download, a.Table(0),
            TransferTime(t.download, a.Table(0)),
            [](DeviceModel& model, const DeviceModel::Transfer& transfer, bool fail) {
              // False covers an injected failure, a lost connection and a newer download that took
              // this one's place; all three raise the same event.
              return model.FinishDownload(transfer, fail) ? CompensationEvents::DOWNLOAD_FINISHED
                                                          : CompensationEvents::DOWNLOAD_ERROR;
            });
      };
    case O::StartVerify:
      return [](DeviceModel& m, const ArgReader& a, const Timing& t) {
        return StartTransfer(
            m, DeviceModel::TransferKind::Verify, a.Table(0), TransferTime(t.verify, a.Table(0)),
            [](DeviceModel& model, const DeviceModel::Transfer& transfer, bool fail) {
              // Every code other than kVerifyOk becomes the one failure event; GetVerifyError then
              // tells the recorded reason.
              return model.FinishVerify(transfer, fail) == kVerifyOk
                         ? CompensationEvents::VERIFY_SUCCESS
                         : CompensationEvents::VERIFY_FAIL;
            });
      };
    case O::GetVerifyError:
      return [](DeviceModel& m, const ArgReader&, const Timing&) {
        // The code stays until a later verification sets it or the device is powered on again. A
        // verification overtaken by a newer one does not touch it.
        return Answer(std::int64_t{m.VerifyError()});
      };
    case O::StoreTable:
      return [](DeviceModel& m, const ArgReader& a, const Timing& t) {
        if (a.Enum<FileDefault>(0) != FileDefault::NON_DEFAULT) {
          throw Error("This device keeps no default compensation table; store it as NON_DEFAULT");
        }
        // Name and points are copied because the store step runs after this function has returned,
        // while ArgReader only refers to the caller's arguments.
        const std::string name = a.Text(1);
        const PointTable points = a.Table(2);
        // Two checks with different scope: CheckTable applies the point count and the model's
        // limits, WithTable the name and finite values.
        m.CheckTable(points);
        m.WithTable({}, name, points);  // refuses a bad name before anything is written
        // The index is worked out as if the table were already stored, since the answer is
        // prepared before the memory is written.
        return Outcome{.reply = std::int64_t{m.StoredIndex(name)},
                       .busy = TransferTime(t.store, points),
                       .store = [name, points](const DeviceModel& model, NvContents nv) {
                         return model.WithTable(std::move(nv), name, points);
                       }};
      };
  }
  // Reached only for a value that is no enumerator of Operation; the result is then an empty
  // function.
  return nullptr;
}

// Commands keep the order of the rows of Operations(), and CommandOf indexes by enumerator value,
// so each row must stand at the position of its enumerator. The specs point into those rows, which
// therefore have to outlive the table.
std::vector<CommandSpec> MakeCommands() {
  std::vector<CommandSpec> commands;
  for (const auto& info : Operations()) commands.push_back({&info, Behaviour(info.op)});
  return commands;
}

}  // namespace

// Lives for the whole process, like every table the event thread can reach.
const CommandSpec& CommandOf(Operation op) {
  // Initialisation of a local static is thread-safe, so the first callers may arrive together. The
  // vector is never deleted, which keeps returned references valid during process exit.
  static const auto* const commands = new std::vector<CommandSpec>(MakeCommands());
  // A negative value becomes a huge index in this cast, so the single comparison below refuses
  // both ends.
  const auto index = static_cast<std::size_t>(op);
  if (index >= commands->size()) throw Error("Unknown operation " + std::to_string(index));
  return (*commands)[index];
}

}  // namespace Kor::Sim::detail
