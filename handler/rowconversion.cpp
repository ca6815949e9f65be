#include "rowconversion.h"

#include "engineoperations.h"

bool fillImageRows(EngineBitmap *, EngineBitmap *, int16_t, QImage &)
{
    return false;
}
