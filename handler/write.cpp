#include "qleadtoolshandler.h"

#include <QtGui/qimage.h>

bool QLeadtoolsHandler::write(const QImage &)
{
    return false;
}
