// SPDX-License-Identifier: LGPL-2.1-or-later
#include "rowsource.h"
#include "tiffdecode.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

namespace vyengine {

namespace {

// Hands out the rows of a strip image one at a time. makeStripRows builds the reader and calls
// open, which must succeed before readRow and fixes the path every row takes: bytes straight from
// the held input, one libtiff scanline at a time, or a window of decoded strips kept in m_buffer.
// loadWindow fills that window on the calling thread and its helpers. Each of them has its own
// Worker, with a TIFF handle and a converter, and they share the buffer and status list by writing
// separate slots.
constexpr uint64_t WindowBytes = uint64_t(4) << 20;
constexpr uint64_t LargeStripBytes = uint64_t(4) << 20;

// Rows of a strip image of one plane, top-down as stored. Uncompressed
// strips are converted straight from the input; others decode a window of
// strips at a time, compressed ones on several threads, or row by row when
// a strip alone is large.
class StripRows : public RowSource
{
public:
    // The strip count is rounded up, so 1000 rows at 64 a strip make 16 strips, the last one
    // short.
    StripRows(const Input &input, const DecodeRequest &request, const Directory &dir, Plan plan,
              uint32_t rowsPerStrip, uint64_t scanline, uint32_t bytesPerLine)
        : m_held(input, request), m_dir(dir), m_plan(std::move(plan)), m_rowsPerStrip(rowsPerStrip),
          m_scanline(scanline), m_bytesPerLine(bytesPerLine),
          m_strips(uint32_t((uint64_t(dir.height) + rowsPerStrip - 1) / rowsPerStrip))
    {
    }

    Status open(OpenedTiff &opened, bool stored)
    {
        m_workers.push_back(firstWorker(opened, m_held.input(), m_dir, m_plan));
        TIFF *tiff = m_workers.front()->handle.get();
        if (!tiff)
            return BadData;
        m_stored = stored;
        m_rowBytes = (uint64_t(m_dir.width) * uint64_t(m_plan.bitsPerPixel) + 7) / 8;
        m_inPlace = m_workers.front()->converter.inPlace(m_scanline, uint32_t(m_rowBytes));
        const uint64_t stripBytes = m_scanline * m_rowsPerStrip;
        // True while strip offsets never go backwards. Only then does finishing a strip mean that
        // the input before the next one is done with.
        m_ordered = true;
        uint64_t previous = 0;
        for (uint32_t s = 0; s < m_strips && m_ordered; ++s) {
            const uint64_t offset = TIFFGetStrileOffset(tiff, s);
            m_ordered = offset >= previous;
            previous = offset;
        }
        // Stored rows need no buffer, window or extra workers.
        if (m_stored)
            return Success;
        m_byScanline = stripBytes > LargeStripBytes;
        // Strips of 300,000 bytes give a window of 13. A strip over the limit is never decoded
        // whole.
        const uint64_t window = m_byScanline ? 1 : std::max<uint64_t>(1, WindowBytes / stripBytes);
        m_window = uint32_t(std::min<uint64_t>(window, m_strips));
        const bool compressed = m_dir.compression != COMPRESSION_NONE;
        const uint64_t imageBytes = uint64_t(m_bytesPerLine) * m_dir.height;
        if (compressed && !m_byScanline && m_window > 1 && imageBytes >= MinThreadedBytes) {
            const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
            const unsigned threads = std::min({cores, MaxThreads, m_window});
            for (unsigned t = 1; t < threads; ++t) {
                auto worker = std::make_unique<Worker>(&m_held.input(), m_dir, m_plan);
                // An extra handle that fails to open is no error: decoding goes on with the
                // workers there are.
                if (!worker->handle)
                    break;
                m_workers.push_back(std::move(worker));
            }
        }
        // One thread gains nothing from a wider window; one strip stays in the cache.
        if (m_workers.size() == 1)
            m_window = 1;
        // Rows of bits as stored decode straight into the caller's rows.
        m_direct = m_workers.size() == 1 && m_plan.route == Route::Bits;
        // Direct rows go through readScanline too, which then needs no buffer.
        m_byScanline = m_byScanline || m_direct;
        m_buffer.resize(size_t(m_direct ? 0 : m_byScanline ? m_scanline : stripBytes * m_window));
        m_windowStatus.assign(m_window, BadData);
        return Success;
    }

    Status readRow(int32_t y, uint8_t *out) override
    {
        const uint32_t row = uint32_t(y);
        const uint32_t strip = row / m_rowsPerStrip;
        Status status = Success;
        if (m_stored)
            status = convertStored(strip, row, out);
        else if (m_byScanline)
            status = readScanline(row, out);
        else
            status = fromWindow(strip, row, out);
        if (status != Success)
            return status;
        // Clears the padding: 10 pixels of 24 bits fill 30 bytes, and a 32-byte line has its last
        // 2 zeroed.
        std::memset(out + m_rowBytes, 0, m_bytesPerLine - m_rowBytes);
        if (row % m_rowsPerStrip == m_rowsPerStrip - 1 || row + 1 == m_dir.height)
            releaseStrip(strip);
        return Success;
    }

    // Reading by scanline relies on rows asked for in order; the other paths can start at any row.
    bool seekable() const override { return m_stored || !m_byScanline; }
    bool concurrent() const override { return m_stored && m_workers.front()->converter.stateless(); }

private:
    // Rows still to come need the strip no more: a strip read in parallel
    // gives back its own pages, one read in order everything before it.
    void releaseStrip(uint32_t strip)
    {
        TIFF *tiff = m_workers.front()->handle.get();
        // With concurrent readers, earlier strips may still be in use, so only this strip's own
        // range is given back.
        if (concurrent()) {
            const uint64_t offset = TIFFGetStrileOffset(tiff, strip);
            m_held.release(size_t(offset), size_t(offset + TIFFGetStrileByteCount(tiff, strip)));
        } else if (m_ordered && strip + 1 < m_strips) {
            m_held.consumedUpTo(TIFFGetStrileOffset(tiff, strip + 1));
        }
    }

    Status convertStored(uint32_t strip, uint32_t row, uint8_t *out)
    {
        TIFF *tiff = m_workers.front()->handle.get();
        const uint32_t first = strip * m_rowsPerStrip;
        // The last strip may hold fewer rows: with 100 rows at 64 a strip, it has 36.
        const uint64_t bytes = uint64_t(std::min(m_rowsPerStrip, m_dir.height - first)) * m_scanline;
        int error = 0;
        const uint64_t offset = TIFFGetStrileOffsetWithErr(tiff, strip, &error);
        const uint64_t count = TIFFGetStrileByteCountWithErr(tiff, strip, &error);
        const Input &input = m_held.input();
        // The whole strip must lie within the input before any row of it is read. Comparing with
        // size - offset avoids a sum that could overflow.
        if (error || count < bytes || offset > input.size || bytes > input.size - offset)
            return BadData;
        const uint8_t *at = input.data + offset + uint64_t(row - first) * m_scanline;
        m_workers.front()->converter.convert(&at, out);
        return Success;
    }

    Status readScanline(uint32_t row, uint8_t *out)
    {
        Worker &worker = *m_workers.front();
        if (TIFFReadScanline(worker.handle.get(), m_direct ? out : m_buffer.data(), row, 0) < 0)
            return BadData;
        if (m_direct)
            return Success;
        const uint8_t *at = m_buffer.data();
        worker.converter.convert(&at, out);
        return Success;
    }

    Status fromWindow(uint32_t strip, uint32_t row, uint8_t *out)
    {
        // A window starts at the strip asked for, so reading downwards decodes each strip once,
        // while stepping back before it loads a new one.
        if (!m_loaded || strip < m_firstStrip || strip >= m_firstStrip + m_window)
            loadWindow(strip);
        const uint32_t slot = strip - m_firstStrip;
        // A strip that failed spoils only its own rows; others in the window are still served.
        if (m_windowStatus[slot] != Success)
            return m_windowStatus[slot];
        const uint8_t *at = m_buffer.data() + (uint64_t(slot) * m_rowsPerStrip
                                               + (row - strip * m_rowsPerStrip)) * m_scanline;
        // The worker that decoded the strip has already converted it where it lies, so converting
        // here would swap the colours back.
        if (m_inPlace)
            std::memcpy(out, at, m_rowBytes);
        else
            m_workers.front()->converter.convert(&at, out);
        return Success;
    }

    void loadWindow(uint32_t strip)
    {
        m_firstStrip = strip;
        m_loaded = true;
        const uint32_t count = std::min(m_window, m_strips - strip);
        // Slots past the last strip of the image stay marked as bad.
        std::fill(m_windowStatus.begin(), m_windowStatus.end(), BadData);
        // Workers draw slots from this counter until none are left, so no slot is decoded twice
        // and a slow strip doesn't hold up the rest.
        std::atomic<uint32_t> next{0};
        auto work = [&](Worker &worker) {
            for (uint32_t slot; (slot = next.fetch_add(1)) < count;)
                m_windowStatus[slot] = decodeStrip(worker, strip + slot, slot);
        };
        std::vector<std::thread> helpers;
        for (size_t t = 1; t < m_workers.size() && t < count; ++t) {
            try {
                helpers.emplace_back(work, std::ref(*m_workers[t]));
            } catch (...) {
                // If a thread can't be started, the workers already running take its share.
                break;
            }
        }
        work(*m_workers.front());
        // The helpers use this call's locals by reference and readRow reads the buffer next, so
        // all must finish first.
        for (std::thread &helper : helpers)
            helper.join();
    }

    Status decodeStrip(Worker &worker, uint32_t strip, uint32_t slot)
    {
        const uint32_t first = strip * m_rowsPerStrip;
        const uint32_t rows = std::min(m_rowsPerStrip, m_dir.height - first);
        const uint64_t bytes = uint64_t(rows) * m_scanline;
        // Slots are spaced by full strips even when the last strip is short, matching the address
        // fromWindow works out.
        uint8_t *at = m_buffer.data() + uint64_t(slot) * m_rowsPerStrip * m_scanline;
        const tmsize_t got = TIFFReadEncodedStrip(worker.handle.get(), strip, at, tmsize_t(bytes));
        // A strip that decodes to fewer bytes than its rows need counts as bad.
        if (got < 0 || uint64_t(got) != bytes)
            return BadData;
        if (m_inPlace) {
            // Uses the worker's own converter, as the channel buffers of a shared one would clash
            // between threads.
            for (uint32_t r = 0; r < rows; ++r, at += m_scanline)
                worker.converter.convert(&at, at);
        }
        return Success;
    }

    HeldInput m_held;
    Directory m_dir;
    Plan m_plan;
    uint32_t m_rowsPerStrip;
    uint64_t m_scanline;
    uint32_t m_bytesPerLine;
    uint32_t m_strips;
    // Bytes a row's pixels take, without the padding that m_bytesPerLine includes.
    uint64_t m_rowBytes = 0;
    bool m_stored = false;
    bool m_inPlace = false;
    bool m_byScanline = false;
    bool m_direct = false;
    bool m_ordered = false;
    bool m_loaded = false;
    uint32_t m_window = 1;
    // Strip held in slot 0; meaningless until m_loaded is set.
    uint32_t m_firstStrip = 0;
    std::vector<std::unique_ptr<Worker>> m_workers;
    std::vector<uint8_t> m_buffer;
    std::vector<Status> m_windowStatus;
};

} // namespace

// Takes over the handle already open if it reads the very bytes now held, and otherwise opens
// another on the held input. The result may have a null handle, which the caller must check.
std::unique_ptr<Worker> firstWorker(OpenedTiff &opened, const Input &held, const Directory &dir,
                                    const Plan &plan)
{
    const Input *read = opened.source ? opened.source->input : nullptr;
    if (opened.handle && read && read->data == held.data && read->size == held.size)
        return std::make_unique<Worker>(std::move(opened), &held, dir, plan);
    return std::make_unique<Worker>(&held, dir, plan);
}

// rows is set only on success. opened may have been given up to the first worker even when this
// fails.
Status makeStripRows(const Input &input, const DecodeRequest &request, OpenedTiff &opened,
                     const Directory &dir, const Plan &plan, uint32_t rowsPerStrip,
                     uint64_t scanline, bool stored, uint32_t bytesPerLine,
                     std::unique_ptr<RowSource> &rows)
{
    auto source = std::make_unique<StripRows>(input, request, dir, plan, rowsPerStrip, scanline,
                                              bytesPerLine);
    const Status status = source->open(opened, stored);
    if (status == Success)
        rows = std::move(source);
    return status;
}

} // namespace vyengine
