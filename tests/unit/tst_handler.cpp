// SPDX-License-Identifier: LGPL-2.1-or-later
#include "fakeengine.h"
#include "fakehost.h"
#include "qvyimaginghandler.h"

#include <QtCore/qbuffer.h>
#include <QtCore/qmetaobject.h>
#include <QtGui/qimage.h>
#include <QtTest/qtest.h>

// The handler's fixed answers to Qt's questions.
class tst_Handler : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void answersItsNameAndAlwaysCanRead();
    void supportsNoOption();
    void readWithoutImageTouchesNothing();
};

void tst_Handler::init()
{
    fake::reset();
    fakehost::reset();
}

void tst_Handler::answersItsNameAndAlwaysCanRead()
{
    QVyImagingHandler handler;
    QCOMPARE(handler.name(), QByteArrayLiteral("VyImaging processor"));
    QCOMPARE(handler.name().size(), 19);
    // No device has been set yet, so a positive answer cannot depend on one.
    QVERIFY(handler.canRead());

    QBuffer empty;
    // An open buffer without a single byte is the case in which a check of the contents would have
    // to say no.
    empty.open(QIODevice::ReadOnly);
    handler.setDevice(&empty);
    QVERIFY(handler.canRead());
    QCOMPARE(handler.imageCount(), 1);
    QVERIFY(!handler.jumpToNextImage());
}

void tst_Handler::supportsNoOption()
{
    QVyImagingHandler handler;
    // The loop relies on Qt numbering its options without gaps between these two ends.
    for (int option = QImageIOHandler::Size; option <= QImageIOHandler::TransformedByDefault; ++option) {
        const auto o = QImageIOHandler::ImageOption(option);
        // A value is offered before the option is read back, so a handler that stored it would be
        // found out by the invalid variant expected below.
        handler.setOption(o, QVariant(90));
        QVERIFY2(!handler.supportsOption(o), qPrintable(QString::number(option)));
        QVERIFY2(!handler.option(o).isValid(), qPrintable(QString::number(option)));
    }
}

void tst_Handler::readWithoutImageTouchesNothing()
{
    QByteArray bytes("not an image");
    // The buffer works on this array through a pointer, so the array is declared first and
    // outlives it.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    // Starting at 3 rather than 0 makes a rewind visible as well as a read.
    buffer.seek(3);
    QVyImagingHandler handler;
    handler.setDevice(&buffer);

    // The missing image is refused before the device is read or the engine is called, which the
    // two checks after this one confirm.
    QVERIFY(!handler.read(nullptr));
    QCOMPARE(buffer.pos(), qint64(3));
    QVERIFY(fake::state().calls.isEmpty());
}

QTEST_GUILESS_MAIN(tst_Handler)
#include "tst_handler.moc"
