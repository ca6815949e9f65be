#include "formatcatalogue.h"

#include "engineoperations.h"

QStringList buildFormatCatalogue()
{
    return QStringList();
}
