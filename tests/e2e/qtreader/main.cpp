// SPDX-License-Identifier: LGPL-2.1-or-later
#include <QtCore/qcoreapplication.h>
#include <QtGui/qimage.h>
#include <QtGui/qimagereader.h>
#include <QtGui/qimagewriter.h>

#include <cstdio>

// An ordinary Qt program: reads IN with QImageReader, whichever plug-in Qt
// finds for it, and saves what it got as PNG with Qt's own writer.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 3) {
        std::fputs("usage: qtreader IN OUT.png\n", stderr);
        return 2;
    }
    QImageReader reader(args.at(1));
    const QImage image = reader.read();
    if (image.isNull()) {
        std::fprintf(stderr, "qtreader: cannot read %s: %s\n", qPrintable(args.at(1)), qPrintable(reader.errorString()));
        return 1;
    }
    QImageWriter writer(args.at(2), "png");
    if (!writer.write(image)) {
        std::fprintf(stderr, "qtreader: cannot write %s: %s\n", qPrintable(args.at(2)), qPrintable(writer.errorString()));
        return 1;
    }
    return 0;
}
