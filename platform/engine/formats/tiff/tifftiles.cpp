// SPDX-License-Identifier: LGPL-2.1-or-later
#include "rowsource.h"
#include "tiffdecode.h"
#include "workers.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>

namespace vyengine {

namespace {

// Rows of a tiled image, top-down as stored, one row of tiles at a time:
// the workers decode its tiles into a band of whole rows, converted as
// they are read. While a band's rows are read, each worker decodes one
// tile of the next band into its own tile buffer, so the reading hides
// behind decoding and no second band is held.
class TileRows : public RowSource
{
public:
    // The tile count across is rounded up, in 64 bits so the sum cannot wrap: a width of 1000 with
    // tiles of 256 gives 1255 / 256 = 4. m_planes reads m_plan rather than plan, which has been
    // moved from by then, so m_plan must stay declared before it.
    TileRows(const Input &input, const DecodeRequest &request, const Directory &dir, Plan plan,
             const Bands &bands, uint32_t bytesPerLine)
        : m_held(input, request), m_dir(dir), m_plan(std::move(plan)), m_bands(bands),
          m_bytesPerLine(bytesPerLine),
          m_across(uint32_t((uint64_t(dir.width) + bands.tileWidth - 1) / bands.tileWidth)),
          m_planes(m_plan.planes)
    {
    }

    // The thread decoding ahead uses the members, and destroying a joinable std::thread ends the
    // process, so it is joined before anything is torn down.
    ~TileRows() override { finishAhead(); }

    Status open(OpenedTiff &opened)
    {
        m_workers.push_back(firstWorker(opened, m_held.input(), m_dir, m_plan));
        if (!m_workers.front()->handle)
            return BadData;
        m_rowBytes = (uint64_t(m_dir.width) * uint64_t(m_plan.bitsPerPixel) + 7) / 8;
        // The band holds every plane in full, one after another, even when the image has fewer
        // rows left than a band.
        const uint64_t bandBytes = uint64_t(m_bands.rows) * m_bands.scanline * m_planes;
        // Besides limiting memory, this keeps the subtraction below from wrapping and leaves room
        // for at least the first worker's tile buffer.
        if (bandBytes + m_bands.tileBytes > MaxScratchBytes)
            return TooLarge;
        const uint64_t imageBytes = uint64_t(m_bytesPerLine) * m_dir.height;
        // Extra workers are opened only where decoding costs enough: compressed data, more than
        // one tile to share out, and an image of at least MinThreadedBytes.
        if (m_dir.compression != COMPRESSION_NONE && tilesPerBand() > 1 && imageBytes >= MinThreadedBytes) {
            const uint64_t affordable = (MaxScratchBytes - bandBytes) / m_bands.tileBytes;
            const uint64_t threads = std::min<uint64_t>(
                {uint64_t(vyplatform::workerCount()), MaxThreads, tilesPerBand(), affordable});
            while (m_workers.size() < threads) {
                auto worker = std::make_unique<Worker>(&m_held.input(), m_dir, m_plan);
                // A handle that will not open is no error here: the image is decoded with the
                // workers already made.
                if (!worker->handle)
                    break;
                m_workers.push_back(std::move(worker));
            }
        }
        // Each worker owns the tile buffer of the same index, so this waits until the number of
        // workers is final. decode() takes the buffer's size as the exact length of a tile.
        m_tiles.resize(m_workers.size());
        for (Tile &tile : m_tiles)
            tile.bytes.resize(size_t(m_bands.tileBytes));
        m_band.resize(size_t(bandBytes));
        m_rowPointers.resize(m_planes);
        return Success;
    }

    Status readRow(int32_t y, uint8_t *out) override
    {
        const Status status = locate(uint32_t(y));
        if (status != Success)
            return status;
        m_workers.front()->converter.convert(m_rowPointers.data(), out);
        // Clears the padding after the pixels, so bytesPerLine must be no less than the packed
        // row. Ten pixels of 24 bits take 30 bytes; in a line of 32 the last two become zero.
        std::memset(out + m_rowBytes, 0, m_bytesPerLine - m_rowBytes);
        return Success;
    }

    // Rows may be asked for in any order, since locate() loads whichever band is needed; jumping
    // back to an earlier band decodes it again.
    bool seekable() const override { return true; }
    bool widensRows() const override { return m_workers.front()->converter.widens(); }

    Status readRowWidened(int32_t y, uint8_t *out) override
    {
        if (!widensRows())
            return Unsupported;
        const Status status = locate(uint32_t(y));
        if (status == Success)
            m_workers.front()->converter.convertWidened(m_rowPointers[0], out);
        return status;
    }

private:
    // A worker's decoded tile, and which tile of the band ahead it holds.
    struct Tile
    {
        PixelStorage bytes;
        // The tile's number within the band, or -1 for none; 64 bits hold every uint32_t beside
        // the -1.
        int64_t ahead = -1;
        bool decoded = false;
    };

    // Counts the tiles of all planes: four across in three planes make 12.
    uint32_t tilesPerBand() const { return m_across * m_planes; }
    int parts() const { return int(std::min<size_t>(m_workers.size(), tilesPerBand())); }

    // Points m_rowPointers at the row's samples in every plane.
    Status locate(uint32_t row)
    {
        const uint32_t band = row / m_bands.rows;
        // load() comes first because it joins the thread and empties the tile buffers, which
        // startAhead() then hands to a new thread. Rows of the band already loaded skip both.
        if (!m_loaded || band != m_loadedBand) {
            load(band);
            startAhead(band + 1);
        }
        // The status belongs to the whole band: after a failure each of its rows returns the same
        // error without decoding again, until another band is loaded.
        if (m_status != Success)
            return m_status;
        // With 256 rows a band, row 600 lies in band 2 at r = 88; plane p's copy of it is p * 256
        // + 88 scanlines into m_band.
        const uint64_t r = row - band * m_bands.rows;
        for (uint16_t p = 0; p < m_planes; ++p)
            m_rowPointers[p] = m_band.data() + (uint64_t(p) * m_bands.rows + r) * m_bands.scanline;
        return Success;
    }

    // Starts one tile per worker of the given band. The thread works on the workers' handles and
    // m_tiles, while rows are read from m_band, so nothing else may use the handles or tile
    // buffers until finishAhead() has joined it.
    void startAhead(uint32_t band)
    {
        if (m_workers.size() < 2 || band >= m_bands.count)
            return;
        try {
            m_ahead = std::thread([this, band] {
                std::atomic<uint32_t> next{0};
                vyplatform::forEachPart(parts(), [&](int part) {
                    Tile &tile = m_tiles[size_t(part)];
                    // parts() never exceeds the tiles of a band, so each number drawn here is a
                    // real tile.
                    tile.ahead = next.fetch_add(1);
                    tile.decoded = decode(size_t(part), band, uint32_t(tile.ahead));
                });
            });
            m_aheadBand = band;
        } catch (...) {
            // The band decodes whole when it is reached.
        }
    }

    // Whether the tiles decoded ahead are the given band's.
    bool finishAhead(uint32_t band = UINT32_MAX)
    {
        if (!m_ahead.joinable())
            return false;
        m_ahead.join();
        if (m_aheadBand == band)
            return true;
        // After a jump to another band these tiles belong elsewhere, and load() would copy them
        // into the wrong rows if they kept their numbers.
        for (Tile &tile : m_tiles)
            tile.ahead = -1;
        return false;
    }

    // Fills m_band with the given band, first placing the tiles decoded ahead, then sharing out
    // the rest through a common counter.
    void load(uint32_t band)
    {
        const bool ahead = finishAhead(band);
        m_loadedBand = band;
        m_loaded = true;
        // Tiles 0 to parts() - 1 were taken ahead: with 4 workers and 10 tiles the counter starts
        // at 4, otherwise at 0.
        std::atomic<uint32_t> next{ahead ? uint32_t(parts()) : 0};
        std::atomic<bool> failed{false};
        vyplatform::forEachPart(parts(), [&](int part) {
            Tile &tile = m_tiles[size_t(part)];
            // The tile held must be placed before the loop below decodes over its buffer. One that
            // failed to decode ahead fails the band; it is not tried again.
            if (tile.ahead >= 0 && !(tile.decoded && place(size_t(part), band, uint32_t(tile.ahead))))
                failed = true;
            tile.ahead = -1;
            // A failure in one worker stops the others before their next tile.
            for (uint32_t t; !failed.load() && (t = next.fetch_add(1)) < tilesPerBand();) {
                if (!decode(size_t(part), band, t) || !place(size_t(part), band, t))
                    failed = true;
            }
        });
        m_status = failed.load() ? BadData : Success;
        releaseBand(band);
    }

    // Tiles are numbered across, then plane by plane: with four across, t = 6 is column 2 of plane
    // 1. TIFFComputeTile wants pixel coordinates, hence the multiplications.
    uint32_t tileIndex(TIFF *tiff, uint32_t band, uint32_t t) const
    {
        return TIFFComputeTile(tiff, t % m_across * m_bands.tileWidth, band * m_bands.rows, 0,
                               uint16_t(t / m_across));
    }

    // Reads through the worker's own handle, as a libtiff handle keeps state and cannot be shared
    // between threads. A tile shorter than its buffer counts as failed, so old bytes left in the
    // buffer are not shown.
    bool decode(size_t worker, uint32_t band, uint32_t t)
    {
        TIFF *tiff = m_workers[worker]->handle.get();
        PixelStorage &bytes = m_tiles[worker].bytes;
        const tmsize_t got = TIFFReadEncodedTile(tiff, tileIndex(tiff, band, t), bytes.data(),
                                                 tmsize_t(bytes.size()));
        return got >= 0 && uint64_t(got) == bytes.size();
    }

    // Copies the worker's tile into the band's rows.
    bool place(size_t worker, uint32_t band, uint32_t t)
    {
        // The last band may be short: at height 1000 with 256 rows a band, band 3 copies 1000 -
        // 768 = 232 rows and ignores the tile's remaining ones.
        const uint32_t rows = std::min(m_bands.rows, m_dir.height - band * m_bands.rows);
        // With separate planes a tile holds one sample per pixel, otherwise all of them.
        const uint64_t pixelBits = uint64_t(m_dir.bitsPerSample)
            * (m_planes > 1 ? 1 : m_dir.samplesPerPixel);
        const uint64_t offset = uint64_t(t % m_across) * m_bands.tileWidth * pixelBits / 8;
        // Cuts off the part of the last tile that overhangs the image. For a scanline of 3000
        // bytes and tile rows of 768, column 3 starts at 2304 and copies 696. Tiles cover separate
        // bytes of the band, so workers can place them without a lock.
        const uint64_t copied = std::min(m_bands.tileRowBytes, m_bands.scanline - offset);
        const uint8_t *from = m_tiles[worker].bytes.data();
        uint8_t *at = m_band.data() + uint64_t(t / m_across) * m_bands.rows * m_bands.scanline + offset;
        for (uint32_t r = 0; r < rows; ++r, at += m_bands.scanline, from += m_bands.tileRowBytes)
            std::memcpy(at, from, copied);
        return true;
    }

    // A decoded band needs its tiles' bytes no more; a band read again
    // faults them back in.
    void releaseBand(uint32_t band)
    {
        TIFF *tiff = m_workers.front()->handle.get();
        uint64_t begin = 0;
        uint64_t end = 0;
        for (uint32_t t = 0; t < tilesPerBand(); ++t) {
            const uint32_t tile = tileIndex(tiff, band, t);
            const uint64_t offset = TIFFGetStrileOffset(tiff, tile);
            // Tiles lying end to end are released as one range: 1000 to 1500 and 1500 to 1800 go
            // together, and a tile at 4000 starts a new range. The first tile usually passes the
            // empty range 0 to 0.
            if (offset != end) {
                m_held.release(size_t(begin), size_t(end));
                begin = offset;
            }
            end = offset + TIFFGetStrileByteCount(tiff, tile);
        }
        m_held.release(size_t(begin), size_t(end));
    }

    // The workers are given a pointer to this input, so it is declared before them and outlives
    // them.
    HeldInput m_held;
    Directory m_dir;
    Plan m_plan;
    Bands m_bands;
    uint32_t m_bytesPerLine;
    uint32_t m_across;
    uint16_t m_planes;
    uint64_t m_rowBytes = 0;
    std::vector<std::unique_ptr<Worker>> m_workers;
    std::vector<Tile> m_tiles;
    PixelStorage m_band;
    uint32_t m_loadedBand = 0;
    bool m_loaded = false;
    // Describes the band in m_loadedBand, and means nothing until m_loaded is set.
    Status m_status = BadData;
    std::thread m_ahead;
    uint32_t m_aheadBand = 0;
    std::vector<const uint8_t *> m_rowPointers;
};

} // namespace

Status makeTileRows(const Input &input, const DecodeRequest &request, OpenedTiff &opened,
                    const Directory &dir, const Plan &plan, const Bands &bands,
                    uint32_t bytesPerLine, std::unique_ptr<RowSource> &rows)
{
    auto source = std::make_unique<TileRows>(input, request, dir, plan, bands, bytesPerLine);
    const Status status = source->open(opened);
    // The caller's rows are set only on success; otherwise the source is destroyed here and rows
    // stays as it was.
    if (status == Success)
        rows = std::move(source);
    return status;
}

} // namespace vyengine
