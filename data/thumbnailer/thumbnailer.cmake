# Writes the thumbnailer entry: Exec for the installed vyimage, MimeType the
# companion's MIME types and those of the formats other plug-ins declare
# that GNOME's own thumbnailers cannot preview (othertypes.txt).
file(READ ${JSON} json)
string(JSON count LENGTH "${json}" MimeTypes)
math(EXPR last "${count} - 1")
set(types "")
foreach(i RANGE ${last})
    string(JSON type GET "${json}" MimeTypes ${i})
    list(APPEND types ${type})
endforeach()
file(STRINGS ${OTHERS} others REGEX "^[a-z]")
list(APPEND types ${others})
list(REMOVE_DUPLICATES types)
list(JOIN types ";" joined)
file(WRITE ${OUT} "[Thumbnailer Entry]\nTryExec=${EXEC}\nExec=${EXEC} thumbnail -s %s %i %o\nMimeType=${joined};\n")
