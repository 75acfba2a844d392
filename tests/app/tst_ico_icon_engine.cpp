// The window icon's engine: the same pictures as Qt's own reader of the icon file, each image
// decoded only when drawn, and files it does not take left to Qt.
#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <memory>

#include "app/ico_icon_engine.h"

using orta::IcoIconEngine;

Q_DECLARE_METATYPE(QIcon::Mode)

namespace {

const QString kIcon = QStringLiteral(ORTA_TEST_ICON);

QByteArray icon_file() {
  QFile file(kIcon);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

QImage comparable(const QPixmap& pixmap) {
  return pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

void put_u32(QByteArray& data, qsizetype at, quint32 value) {
  qToLittleEndian(value, data.data() + at);
}

}  // namespace

class TestIcoIconEngine : public QObject {
  Q_OBJECT

 private slots:
  void same_pictures_as_qt_reader_data() {
    QTest::addColumn<int>("side");
    QTest::addColumn<QIcon::Mode>("mode");
    // The file's own sizes, sizes between them (scaled down from the next larger) and beyond
    // the largest.
    for (int side : {16, 20, 32, 40, 48, 64, 256, 300}) {
      for (const auto& [name, mode] :
           {std::pair{"normal", QIcon::Normal}, std::pair{"disabled", QIcon::Disabled},
            std::pair{"active", QIcon::Active}, std::pair{"selected", QIcon::Selected}}) {
        QTest::addRow("%d %s", side, name) << side << mode;
      }
    }
  }

  void same_pictures_as_qt_reader() {
    QFETCH(int, side);
    QFETCH(QIcon::Mode, mode);
    std::unique_ptr<IcoIconEngine> engine = IcoIconEngine::open(kIcon);
    QVERIFY(engine);
    const QIcon ours(engine.release());
    const QIcon qt(kIcon);
    const QSize size(side, side);
    QCOMPARE(ours.actualSize(size, mode), qt.actualSize(size, mode));
    for (QIcon::State state : {QIcon::Off, QIcon::On}) {
      const QImage expected = comparable(qt.pixmap(size, 1.0, mode, state));
      QVERIFY(!expected.isNull());
      QCOMPARE(comparable(ours.pixmap(size, 1.0, mode, state)), expected);
    }
  }

  void lists_the_sizes_qt_lists() {
    std::unique_ptr<IcoIconEngine> engine = IcoIconEngine::open(kIcon);
    QVERIFY(engine);
    const QIcon ours(engine.release());
    const QIcon qt(kIcon);
    QVERIFY(!qt.availableSizes().isEmpty());
    for (QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled}) {
      for (QIcon::State state : {QIcon::Off, QIcon::On}) {
        QCOMPARE(ours.availableSizes(mode, state), qt.availableSizes(mode, state));
      }
    }
  }

  void decodes_an_image_only_when_drawn() {
    std::unique_ptr<IcoIconEngine> engine = IcoIconEngine::open(kIcon);
    QVERIFY(engine);
    QCOMPARE(engine->decoded_images(), 0);
    QCOMPARE(engine->availableSizes(QIcon::Normal, QIcon::Off).size(), 4);
    QCOMPARE(engine->actualSize(QSize(64, 64), QIcon::Normal, QIcon::Off), QSize(64, 64));
    QCOMPARE(engine->decoded_images(), 0);
    QCOMPARE(engine->pixmap(QSize(16, 16), QIcon::Normal, QIcon::Off).size(), QSize(16, 16));
    QCOMPARE(engine->decoded_images(), 1);
    engine->pixmap(QSize(16, 16), QIcon::Disabled, QIcon::Off);
    QCOMPARE(engine->decoded_images(), 1);
    engine->pixmap(QSize(24, 24), QIcon::Normal, QIcon::Off);  // scaled from the 32 px image
    QCOMPARE(engine->decoded_images(), 2);
  }

  // Anything but a well-formed icon file of PNG images gets no engine, so that the caller
  // falls back to Qt's reader; nothing is read past the file's end.
  void refuses_what_it_cannot_read_data() {
    QTest::addColumn<QByteArray>("contents");
    const QByteArray good = icon_file();
    QVERIFY(good.size() > 200);
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("text") << QByteArray("not an icon at all, just some text");
    QByteArray cursor = good;
    cursor[2] = 2;  // a cursor file, not an icon
    QTest::newRow("cursor file") << cursor;
    QByteArray none = good;
    none[4] = 0;
    QTest::newRow("no images") << none;
    QTest::newRow("directory cut short") << good.left(6 + 16 * 3);
    QByteArray beyond = good;
    put_u32(beyond, 6 + 12, static_cast<quint32>(good.size()));  // first image's offset
    QTest::newRow("image past the end") << beyond;
    QByteArray huge = good;
    put_u32(huge, 6 + 8, 0xffffffffu);  // first image's size
    QTest::newRow("image larger than the file") << huge;
    QByteArray bitmap = good;
    const auto first_image = qFromLittleEndian<quint32>(good.constData() + 6 + 12);
    bitmap[first_image] = 40;  // a bitmap header's size where the PNG signature was
    QTest::newRow("bitmap image") << bitmap;
    QTest::newRow("too large") << good + QByteArray(IcoIconEngine::kLargestFile, '\0');
  }

  void refuses_what_it_cannot_read() {
    QFETCH(QByteArray, contents);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("icon.ico"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(contents), contents.size());
    file.close();
    QVERIFY(!IcoIconEngine::open(path));
  }

  void refuses_a_missing_file() {
    QVERIFY(!IcoIconEngine::open(QStringLiteral("/nonexistent/Quorix.ico")));
  }
};

QTEST_MAIN(TestIcoIconEngine)
#include "tst_ico_icon_engine.moc"
