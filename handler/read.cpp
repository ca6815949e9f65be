#include "qleadtoolshandler.h"

#include <QtGui/qimage.h>

bool QLeadtoolsHandler::read(QImage *image)
{
    if (!canRead() || !image)
        return false;
    *image = QImage();
    return false;
}
