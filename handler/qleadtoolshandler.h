#ifndef QLEADTOOLSHANDLER_H
#define QLEADTOOLSHANDLER_H

#include <QtCore/qbytearray.h>
#include <QtCore/qsize.h>
#include <QtGui/qimageiohandler.h>

class QLeadtoolsHandler : public QImageIOHandler
{
public:
    QLeadtoolsHandler();
    ~QLeadtoolsHandler() override;

    QByteArray name() const override;
    bool canRead() const override;
    bool read(QImage *image) override;
    bool write(const QImage &image) override;

    QVariant option(ImageOption option) const override;
    void setOption(ImageOption option, const QVariant &value) override;
    bool supportsOption(ImageOption option) const override;

private:
    // Kept for the handler's layout; options are not supported.
    [[maybe_unused]] int m_quality = 75;
    [[maybe_unused]] QByteArray m_subType;
    [[maybe_unused]] QSize m_scaledSize;
};

#endif // QLEADTOOLSHANDLER_H
