// A table file loaded without any widget: what each sample holds, which channels a per-channel
// file gives, and the files that are refused, with the text the operator is shown.
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>
#include <string>
#include <vector>

#include "compensation_tab.h"
#include "workflows/loaded_lut.h"

using orta::LoadedLut;

namespace {

// Loads table files through LoadedLut::load and checks the kind, the channels, the point counts
// and the range that come back, or the text of the exception when a file is refused. The small
// files are written by _write from text in the test rows, and one test reads a sample file
// instead. This helper reduces the channel tables to their numbers, in the order the loaded object
// gives them, so that they compare with a plain list.
std::vector<int> channels_of(const LoadedLut& lut) {
  std::vector<int> channels;
  for (const auto& [channel, table] : lut.channel_tables()) {
    channels.push_back(channel);
  }
  return channels;
}

}  // namespace

class TestLoadedLut : public QObject {
  Q_OBJECT

 private slots:
  void holds_the_files_tables_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("global");
    // The count on the file's "channels" line, which may exceed the number of channels filled; a
    // global file gives 0.
    QTest::addColumn<int>("declared");
    QTest::addColumn<std::vector<int>>("channels");
    QTest::addColumn<int>("points");
    QTest::newRow("global") << QByteArray(
                                   "KORLUT 1\nkind global\nrange 40 120\npoints 2\n1 0\n2 0\n")
                            << true << 0 << std::vector<int>{} << 2;
    // Channels are probed from 1 to the larger of the declared count and 4; empty ones are left
    // out.
    QTest::newRow("6 declared, 2 filled")
        << QByteArray(
               "KORLUT 1\nkind per-channel\nchannels 6\nrange 40 120\npoints 1\n"
               "channel 6\n50 0\nchannel 2\n60 0\n")
        << false << 6 << std::vector<int>{2, 6} << 1;
    // Fewer channels declared than the 4 probed at least, and the extra probes must add none.
    QTest::newRow("1 declared and filled")
        << QByteArray(
               "KORLUT 1\nkind per-channel\nchannels 1\nrange 40 120\npoints 1\n"
               "channel 1\n50 0\n")
        << false << 1 << std::vector<int>{1} << 1;
  }

  void holds_the_files_tables() {
    QFETCH(QByteArray, content);
    QFETCH(bool, global);
    QFETCH(int, declared);
    QFETCH(std::vector<int>, channels);
    QFETCH(int, points);
    const LoadedLut lut = LoadedLut::load(_write(content));
    QCOMPARE(lut.is_global(), global);
    QCOMPARE(lut.channel_count(), declared);
    QCOMPARE(channels_of(lut), channels);
    QCOMPARE(lut.points(), static_cast<std::size_t>(points));
    // The bounds come from the "range" line and not from the points: the global row's points start
    // with 1 and 2, yet 40 and 120 are expected.
    QCOMPARE(lut.lower_frequency().Value(), 40.0);
    QCOMPARE(lut.upper_frequency().Value(), 120.0);
    if (global) {
      QCOMPARE(lut.global_table().size(), static_cast<std::size_t>(points));
    }
  }

  void refuses_what_it_cannot_use_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("text");
    // Two points are announced but one follows.
    QTest::newRow("invalid file") << QByteArray(
                                         "KORLUT 1\nkind global\nrange 40 120\npoints 2\n1 0\n")
                                  << "Selected LUT file is not valid.";
    // Two channels are declared but no channel section follows, which has its own text rather than
    // the general one.
    QTest::newRow("per-channel without tables")
        << QByteArray("KORLUT 1\nkind per-channel\nchannels 2\nrange 40 120\npoints 0\n")
        << "Per-channel LUT detected, but no channel tables could be retrieved.";
  }

  void refuses_what_it_cannot_use() {
    QFETCH(QByteArray, content);
    QFETCH(QString, text);
    try {
      LoadedLut::load(_write(content));
      // QFAIL records the failure and returns without throwing, so the handler below cannot
      // swallow it.
      QFAIL("loaded");
    } catch (const std::runtime_error& failure) {
      QCOMPARE(QString::fromStdString(failure.what()), text);
    }
  }

  void reads_the_samples() {
    const LoadedLut lut = LoadedLut::load(
        orta::test::example_lut(QStringLiteral("per_channel_4ch_16384.lut")).toStdString());
    // The extra parentheses keep the commas of the braced list from splitting the macro's
    // arguments.
    QCOMPARE(channels_of(lut), (std::vector<int>{1, 2, 3, 4}));
    QCOMPARE(lut.channel_tables().at(4).size(), std::size_t{16384});
  }

 private:
  std::string _write(const QByteArray& content) {
    // Counting up gives each call a new name, table1.lut and then table2.lut, so no row reads a
    // file left by another.
    const QString path = _dir.filePath(QStringLiteral("table%1.lut").arg(++_files));
    QFile file(path);
    // A short write counts as a failure too. QVERIFY cannot be used here, as it returns without a
    // value.
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
      qFatal("cannot write %s", qPrintable(path));
    }
    // The file's destructor flushes and closes it on return, before the caller loads it.
    return QFile::encodeName(path).toStdString();
  }

  QTemporaryDir _dir;
  int _files = 0;
};

QTEST_GUILESS_MAIN(TestLoadedLut)
#include "tst_loaded_lut.moc"
