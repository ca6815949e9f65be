/*
 * Builds WMF and EMF files in memory, record by record, so that tests have vector drawings with
 * known colours and sizes. Both drawing classes work alike: the constructor fixes the frame,
 * chained calls append records and count objects, and bytes() adds the closing record and a header
 * whose sizes and counts are known only then. Because bytes() is const and works on copies, a
 * drawing can be extended and written out again. The two half-red helpers use these classes for a
 * picture whose left and right halves are easy to tell apart.
 */
#ifndef METAFILES_H
#define METAFILES_H

#include <QtCore/qbytearray.h>
#include <QtCore/qrect.h>
#include <QtGui/qrgb.h>

#include <QtCore/qvector.h>

#include <initializer_list>

// Small Windows metafiles made in the tests: rectangles of solid colour.

// A placeable metafile painting rectangles in its frame's units.
class WmfDrawing
{
public:
    WmfDrawing(int width, int height, int unitsPerInch)
    {
        const quint16 placeable[10] = { 0xCDD7, 0x9AC6, 0, 0, 0, quint16(width), quint16(height),
                                        quint16(unitsPerInch), 0, 0 };
        quint16 checksum = 0;
        // The checksum is the exclusive or of the ten words before it, so it is gathered while
        // they are written and appended as the eleventh.
        for (quint16 value : placeable) {
            word(value);
            checksum ^= value;
        }
        word(checksum);
        // The eleven words above put this at byte 22. The 18 zero bytes that follow keep room for
        // the nine-word header, which bytes() fills in.
        m_header = m_bytes.size();
        m_bytes.append(18, '\0');
        record(0x020B, { 0, 0 });
        record(0x020C, { quint16(height), quint16(width) });
    }

    // Writes the colour, then the index of the object that carries it, then the box, so the box is
    // painted in that colour. Objects are not deleted, so the index simply counts up: 0 for the
    // first shape, 1 for the second. Red and green share one word, red in the low byte, and blue
    // has the next: pure red gives 0x00FF and 0. The box goes out bottom, right, top, left, the
    // reverse of the argument order.
    WmfDrawing &rectangle(int left, int top, int right, int bottom, QRgb colour)
    {
        record(0x02FC, { 0, quint16(qRed(colour) | qGreen(colour) << 8), quint16(qBlue(colour)), 0 });
        record(0x012D, { quint16(m_objects++) });
        record(0x041B, { quint16(bottom), quint16(right), quint16(top), quint16(left) });
        return *this;
    }

    // A closed polygon through the given points, in the frame's units.
    WmfDrawing &polygon(const QVector<QPoint> &points, QRgb colour)
    {
        record(0x02FC, { 0, quint16(qRed(colour) | qGreen(colour) << 8), quint16(qBlue(colour)), 0 });
        record(0x012D, { quint16(m_objects++) });
        // The point count comes first, then each point with x before y, unlike the reversed order
        // of the box in rectangle().
        QVector<quint16> parameters { quint16(points.size()) };
        for (const QPoint &point : points)
            parameters << quint16(point.x()) << quint16(point.y());
        appendRecord(m_bytes, 0x0324, parameters);
        // With n points the record takes 4 + 2n words, so from seven points on (18 words) it
        // exceeds the initial 16 and the header's maximum must grow.
        m_largestRecord = qMax(m_largestRecord, 3 + quint32(parameters.size()));
        return *this;
    }

    QByteArray bytes() const
    {
        QByteArray out = m_bytes;
        appendRecord(out, 0x0000, {});
        // Sizes are in 16-bit words and leave out the 22 placeable bytes. A drawing without shapes
        // counts 9 for this header, 5 + 5 for the constructor's two records and 3 for the closing
        // one, 22 in all.
        const quint16 header[9] = { 1, 9, 0x0300, quint16((out.size() - m_header) / 2),
                                    quint16((out.size() - m_header) / 2 >> 16), quint16(m_objects),
                                    quint16(m_largestRecord), quint16(m_largestRecord >> 16), 0 };
        QByteArray words;
        for (quint16 value : header)
            words.append(char(value & 0xFF)).append(char(value >> 8));
        // The replacement is exactly as long as the 18 reserved bytes, so no record moves.
        out.replace(m_header, words.size(), words);
        return out;
    }

private:
    void word(quint16 value) { m_bytes.append(char(value & 0xFF)).append(char(value >> 8)); }
    static void appendRecord(QByteArray &out, quint16 function, std::initializer_list<quint16> parameters)
    {
        appendRecord(out, function, QVector<quint16>(parameters));
    }
    static void appendRecord(QByteArray &out, quint16 function, const QVector<quint16> &parameters)
    {
        // A record's size counts itself: two words of size and one of function, plus the
        // parameters. Four parameters make 7.
        const quint32 size = 3 + quint32(parameters.size());
        for (quint16 value : { quint16(size), quint16(size >> 16), function })
            out.append(char(value & 0xFF)).append(char(value >> 8));
        for (quint16 value : parameters)
            out.append(char(value & 0xFF)).append(char(value >> 8));
    }
    void record(quint16 function, std::initializer_list<quint16> parameters)
    {
        appendRecord(m_bytes, function, parameters);
    }

    QByteArray m_bytes;
    int m_header = 0;
    int m_objects = 0;
    // Starts above the 7 words of the longest record with a fixed length, so only polygon() has to
    // raise it.
    quint32 m_largestRecord = 16;
};

// libwmf stretches what a metafile draws over its frame, so the drawing
// covers the frame: blue, with a red left half.
inline QByteArray halfRedWmf(int width, int height, int unitsPerInch)
{
    // Order matters: the red half is painted over the blue that already covers the whole frame.
    return WmfDrawing(width, height, unitsPerInch)
        .rectangle(0, 0, width, height, qRgb(0, 0, 255))
        .rectangle(0, 0, width / 2, height, qRgb(255, 0, 0))
        .bytes();
}

// An enhanced metafile in device pixels, with a frame of its own.
class EmfDrawing
{
public:
    EmfDrawing(const QRect &bounds, const QRect &frame) : m_bounds(bounds), m_frame(frame) { }

    EmfDrawing &rectangle(const QRect &box, QRgb colour)
    {
        // Handles start at 1, so the counter is raised before use, unlike the zero-based index of
        // WmfDrawing.
        const quint32 handle = ++m_handles;
        record(39, { handle, 0, quint32(qRed(colour) | qGreen(colour) << 8 | qBlue(colour) << 16), 0 });
        record(37, { handle });
        // QRect's right() and bottom() name the last pixel inside, while the record takes the edge
        // beyond it: a box 48 wide from 0 has right() 47 and is written as 48.
        record(43, { quint32(box.left()), quint32(box.top()), quint32(box.right() + 1), quint32(box.bottom() + 1) });
        return *this;
    }

    QByteArray bytes() const
    {
        QByteArray records = m_records;
        // Appended before the header is built, so the total size includes it. Its last value
        // repeats its own length, 8 + 4 * 3 = 20 bytes.
        appendRecord(records, 14, { 0, 16, 20 });
        QByteArray out;
        // The 88 is this header's own length, 8 + 4 * 20 bytes. The record count adds 2 for the
        // header and the closing record, and the handle count adds 1 because numbering starts at
        // 1: two rectangles give 8 records and 3 handles.
        appendRecord(out, 1, { quint32(m_bounds.left()), quint32(m_bounds.top()), quint32(m_bounds.right()),
                               quint32(m_bounds.bottom()), quint32(m_frame.left()), quint32(m_frame.top()),
                               quint32(m_frame.right()), quint32(m_frame.bottom()), 0x464D4520, 0x10000,
                               quint32(88 + records.size()), quint32(m_count + 2), m_handles + 1, 0, 0, 0,
                               1024, 768, 320, 240 });
        return out + records;
    }

private:
    static void appendRecord(QByteArray &out, quint32 type, std::initializer_list<quint32> values)
    {
        // Sizes are in bytes here and include the 8 of type and size. Values are copied as they
        // lie in memory, so the format's little-endian order relies on the host having it too.
        for (quint32 value : { type, quint32(8 + 4 * values.size()) })
            out.append(reinterpret_cast<const char *>(&value), 4);
        for (quint32 value : values)
            out.append(reinterpret_cast<const char *>(&value), 4);
    }
    void record(quint32 type, std::initializer_list<quint32> values)
    {
        appendRecord(m_records, type, values);
        ++m_count;
    }

    QRect m_bounds;
    QRect m_frame;
    QByteArray m_records;
    int m_count = 0;
    quint32 m_handles = 0;
};

// A frame of this many pixels at 96 DPI, in hundredths of a millimetre.
inline int hundredthsOfMm(int pixels)
{
    // 24 pixels give exactly 635; 10 pixels would give 264.58 and are cut to 264.
    return pixels * 2540 / 96;
}

// Blue with a red left half; sides in multiples of 24 pixels keep the
// frame exact.
inline QByteArray halfRedEmf(int width, int height)
{
    const QRect bounds(0, 0, width, height);
    return EmfDrawing(bounds, QRect(0, 0, hundredthsOfMm(width), hundredthsOfMm(height)))
        .rectangle(bounds, qRgb(0, 0, 255))
        .rectangle(QRect(0, 0, width / 2, height), qRgb(255, 0, 0))
        .bytes();
}

#endif // METAFILES_H
