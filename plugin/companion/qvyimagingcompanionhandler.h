// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef QVYIMAGINGCOMPANIONHANDLER_H
#define QVYIMAGINGCOMPANIONHANDLER_H

#include "enginenumbers.h"
#include "qvyimaginghandler.h"

#include <QtGui/qimage.h>

#include <optional>

// Our handler with the answers viewers ask before and after reading: the
// size and pixel format of the image, the turn its file asks for, and a
// scaled read that lets the engine decode smaller where its codec can.
class QVyImagingCompanionHandler : public QVyImagingHandler
{
public:
    QVyImagingCompanionHandler();
    ~QVyImagingCompanionHandler() override;

    bool canRead() const override;
    bool read(QImage *image) override;

    QVariant option(ImageOption option) const override;
    void setOption(ImageOption option, const QVariant &value) override;
    bool supportsOption(ImageOption option) const override;

private:
    struct Header
    {
        bool probed = false;
        bool readable = false;
        bool byPath = false;
        uint32_t formatCode = 0;
        QSize size;
        uint16_t orientation = UprightOrientation;
    };

    const Header &header() const;
    QSize imageSize() const;
    QImage::Format imageFormat() const;
    const QImage *decodedAhead() const;

    QSize m_scaledSize;
    mutable Header m_header;
    // A read done early for an answer that only the pixels give; the next
    // read() hands it over.
    mutable std::optional<QImage> m_decoded;
};

#endif // QVYIMAGINGCOMPANIONHANDLER_H
