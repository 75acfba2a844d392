// Download, verification and storage of compensation tables in the simulated device: the events
// that end each, the faults each can have, and what the device keeps.
#include <string>
#include <vector>

#include "device_fixture.h"

namespace korlib_test {
namespace {

using Kor::CompensationEvents;
using Kor::CompensationTable;
using Kor::CompensationTableDownload;
using Kor::MessageId;
using Kor::Sim::Fault;

CompensationTable Table(std::size_t size, double offset = 0.0) {
  std::vector<Kor::CompensationPoint> points;
  for (std::size_t i = 0; i < size; ++i) {
    points.emplace_back(Kor::Percent(50.0 + offset), Kor::Degrees(static_cast<double>(i) / 10.0));
  }
  return {Kor::MHz(40), Kor::MHz(120), std::move(points)};
}

class CompensationDownloadTest : public ConnectedSystemTest {
 protected:
  // A download object for `table` with `handler` subscribed to all four events.
  std::unique_ptr<CompensationTableDownload> Subscribed(const CompensationTable& table) {
    auto download = std::make_unique<CompensationTableDownload>(system, table);
    for (const auto event :
         {CompensationEvents::DOWNLOAD_FINISHED, CompensationEvents::DOWNLOAD_ERROR,
          CompensationEvents::VERIFY_SUCCESS, CompensationEvents::VERIFY_FAIL}) {
      download->CompensationTableDownloadEventSubscribe(event, handler);
    }
    return download;
  }

  std::vector<int> Messages(std::size_t count) {
    std::vector<int> messages;
    for (const auto& delivery : handler->WaitFor(count)) messages.push_back(delivery.message);
    return messages;
  }

  std::shared_ptr<RecordingHandler> handler = std::make_shared<RecordingHandler>();
};

TEST_F(CompensationDownloadTest, DownloadThenVerifyEndWithTheirSuccessEvents) {
  const auto download = Subscribed(Table(2000));
  EXPECT_TRUE(download->StartDownload());
  EXPECT_EQ(Messages(1), std::vector{MessageId(CompensationEvents::DOWNLOAD_FINISHED)});
  EXPECT_EQ(State("comp.table"), "2000");
  EXPECT_TRUE(download->StartVerify());
  EXPECT_EQ(Messages(2).back(), MessageId(CompensationEvents::VERIFY_SUCCESS));
  EXPECT_EQ(download->GetVerifyError(), 0);
  EXPECT_NE(handler->WaitFor(2).back().thread, std::this_thread::get_id());
}

// What a verification compares, and the code it leaves for GetVerifyError.
struct VerifyCase {
  const char* name;
  std::size_t downloaded;  // 0: nothing downloaded
  CompensationTable verified;
  int code;
};

class VerifyMismatch : public CompensationDownloadTest,
                       public ::testing::WithParamInterface<VerifyCase> {};

TEST_P(VerifyMismatch, FailsWithItsCode) {
  const auto& c = GetParam();
  if (c.downloaded > 0) {
    const auto first = Subscribed(Table(c.downloaded));
    ASSERT_TRUE(first->StartDownload());
    ASSERT_EQ(Messages(1).back(), MessageId(CompensationEvents::DOWNLOAD_FINISHED));
  }
  const auto download = Subscribed(c.verified);
  ASSERT_TRUE(download->StartVerify());
  EXPECT_EQ(Messages(c.downloaded > 0 ? 2 : 1).back(), MessageId(CompensationEvents::VERIFY_FAIL));
  EXPECT_EQ(download->GetVerifyError(), c.code);
}

INSTANTIATE_TEST_SUITE_P(Codes, VerifyMismatch,
                         ::testing::Values(VerifyCase{"NothingDownloaded", 0, Table(5), 1},
                                           VerifyCase{"OtherPointCount", 5, Table(6), 2},
                                           VerifyCase{"OtherValues", 5, Table(5, 0.5), 3}),
                         [](const auto& test) { return std::string(test.param.name); });

// Each fault the device can be told to have, and what the caller then sees.
struct FaultCase {
  const char* name;
  const char* op;
  Fault::Kind kind;
  bool started;      // what the start call answers (when it does not fail)
  bool throws;       // the start call fails
  int event;         // the event that ends it; 0: none
  int verify_error;  // after a verification
};

class DownloadFault : public CompensationDownloadTest,
                      public ::testing::WithParamInterface<FaultCase> {};

TEST_P(DownloadFault, ShowsAsTheCallerExpects) {
  const auto& c = GetParam();
  const auto download = Subscribed(Table(8));
  const bool verifying = std::string(c.op).ends_with("StartVerify");
  if (verifying) {
    ASSERT_TRUE(download->StartDownload());
    ASSERT_EQ(Messages(1).back(), MessageId(CompensationEvents::DOWNLOAD_FINISHED));
  }
  InjectFault(c.op, {.kind = c.kind, .text = "Injected fault"});
  const auto start = [&] {
    return verifying ? download->StartVerify() : download->StartDownload();
  };
  if (c.throws) {
    EXPECT_THROW(start(), Kor::Error);
  } else {
    EXPECT_EQ(start(), c.started);
  }
  // A later download's event arrives after any event of the faulty call would have: it tells
  // that the faulty call raised nothing without waiting for nothing.
  const std::size_t before = verifying ? 1 : 0;
  ASSERT_TRUE(download->StartDownload());
  const auto messages = Messages(before + (c.event ? 2 : 1));
  if (c.event) {
    EXPECT_EQ(messages[before], c.event);
  }
  EXPECT_EQ(messages.size(), before + (c.event ? 2 : 1));
  EXPECT_EQ(messages.back(), MessageId(CompensationEvents::DOWNLOAD_FINISHED));
  if (verifying && c.event) {
    EXPECT_EQ(download->GetVerifyError(), c.verify_error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    EachFault, DownloadFault,
    ::testing::Values(FaultCase{"DownloadRefused", "CompensationTableDownload.StartDownload",
                                Fault::Kind::ReturnFalse, false, false, 0, 0},
                      FaultCase{"DownloadFails", "CompensationTableDownload.StartDownload",
                                Fault::Kind::Throw, false, true, 0, 0},
                      FaultCase{"DownloadErrorEvent", "CompensationTableDownload.StartDownload",
                                Fault::Kind::FailEvent, true, false,
                                MessageId(CompensationEvents::DOWNLOAD_ERROR), 0},
                      FaultCase{"DownloadNoEvent", "CompensationTableDownload.StartDownload",
                                Fault::Kind::NoEvent, true, false, 0, 0},
                      FaultCase{"VerifyRefused", "CompensationTableDownload.StartVerify",
                                Fault::Kind::ReturnFalse, false, false, 0, 0},
                      FaultCase{"VerifyWrong", "CompensationTableDownload.StartVerify",
                                Fault::Kind::FailEvent, true, false,
                                MessageId(CompensationEvents::VERIFY_FAIL), 5},
                      FaultCase{"VerifyNoEvent", "CompensationTableDownload.StartVerify",
                                Fault::Kind::NoEvent, true, false, 0, 0}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(CompensationDownloadTest, DisconnectDuringADownloadEndsItWithAnError) {
  using std::chrono::milliseconds;
  auto timing = Timing();
  timing.download = milliseconds(200);
  SetTiming(timing);
  const auto download = Subscribed(Table(8));
  ASSERT_TRUE(download->StartDownload());
  system->Disconnect();
  system->Connect();
  EXPECT_EQ(Messages(1), std::vector{MessageId(CompensationEvents::DOWNLOAD_ERROR)});
  EXPECT_EQ(State("comp.table"), "none");
}

// The device holds the table of one download at a time: a download started while another is under
// way takes its place, and the earlier one ends with its error event rather than later on top of
// the newer table.
TEST_F(CompensationDownloadTest, ANewerDownloadTakesThePlaceOfOneUnderWay) {
  auto timing = Timing();
  timing.download = std::chrono::milliseconds(1500);
  SetTiming(timing);
  const auto first = Subscribed(Table(8));
  const auto second = Subscribed(Table(9));
  ASSERT_TRUE(first->StartDownload());
  ASSERT_TRUE(second->StartDownload());
  EXPECT_EQ(Messages(2), (std::vector{MessageId(CompensationEvents::DOWNLOAD_ERROR),
                                      MessageId(CompensationEvents::DOWNLOAD_FINISHED)}));
  EXPECT_EQ(State("comp.table"), "9");
}

TEST_F(CompensationDownloadTest, RefusesATableOutsideTheDevicesRange) {
  const CompensationTable beyond(Kor::MHz(100), Kor::MHz(600),
                                 {{Kor::Percent(1), Kor::Degrees(0)}, {Kor::Percent(1), {}}});
  CompensationTableDownload download(system, beyond);
  try {
    download.StartDownload();
    FAIL() << "started";
  } catch (const Kor::Error& error) {
    EXPECT_EQ(std::string(error.what()),
              "Compensation point 1: frequency 600 MHz is outside the range 1-500 MHz");
  }
  EXPECT_THROW(CompensationTableDownload(system, Table(0)).StartDownload(), Kor::Error);
}

TEST_F(CompensationDownloadTest, StoredTablesSurviveAPowerCycleUnderTheirNames) {
  const std::string channel_name = std::string(24, 'B') + "_CH2";  // a 24-character base
  CompensationTableDownload first(system, Table(16));
  CompensationTableDownload second(system, Table(4));
  EXPECT_EQ(first.Store(Kor::FileDefault::NON_DEFAULT, "LUT1"), 0);
  EXPECT_EQ(second.Store(Kor::FileDefault::NON_DEFAULT, channel_name), 0);  // sorts first
  EXPECT_EQ(second.Store(Kor::FileDefault::NON_DEFAULT, "LUT1"), 1);        // replaced
  // A name is a key inside the memory file, never a path.
  EXPECT_EQ(first.Store(Kor::FileDefault::NON_DEFAULT, "../../x"), 0);
  // Quotes and commas reach the device as they are.
  const std::string quoted = "\"A\", 'b', c";
  EXPECT_EQ(second.Store(Kor::FileDefault::NON_DEFAULT, quoted), 0);

  PowerCycle("SIM0");
  EXPECT_EQ(State("nv.tables"), "4");
  EXPECT_EQ(State("nv.table." + quoted), "4");
  EXPECT_EQ(State("nv.table.LUT1"), "4");
  EXPECT_EQ(State("nv.table." + channel_name), "4");
  EXPECT_EQ(State("nv.table.../../x"), "16");
  EXPECT_FALSE(std::filesystem::exists(StateDirectory() / ".." / ".." / "x"));
}

TEST_F(CompensationDownloadTest, StoreRefusesWhatTheDeviceCannotKeep) {
  CompensationTableDownload download(system, Table(4));
  for (const std::string& name :
       {std::string(), std::string(65, 'n'), std::string("a\nb"), std::string("bad\xff")}) {
    EXPECT_THROW(download.Store(Kor::FileDefault::NON_DEFAULT, name), Kor::Error) << name;
  }
  EXPECT_THROW(download.Store(Kor::FileDefault::DEFAULT, "LUT1"), Kor::Error);
  // The device's text quotes the name shortened.
  try {
    download.Store(Kor::FileDefault::NON_DEFAULT,
                   "\"quoted\", with commas " + std::string(50, 'x'));
    FAIL() << "stored";
  } catch (const Kor::Error& error) {
    EXPECT_EQ(std::string(error.what()).substr(0, 24), "Stored name '\"quoted\", w")
        << error.what();
    EXPECT_NE(std::string(error.what()).find("is longer than 64 bytes"), std::string::npos);
  }
  InjectFault("CompensationTableDownload.Store", {.text = "Flash write failed"});
  EXPECT_THROW(download.Store(Kor::FileDefault::NON_DEFAULT, "LUT1"), Kor::Error);
  EXPECT_EQ(State("nv.tables"), "0");
}

}  // namespace
}  // namespace korlib_test
