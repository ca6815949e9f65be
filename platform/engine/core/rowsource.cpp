// SPDX-License-Identifier: LGPL-2.1-or-later
#include "rowsource.h"

#include <cstring>

namespace vyengine {

namespace {
// Pages are let go in steps of 8 MiB, so a caller that reports after every row does not cause a
// release for every row.
constexpr size_t ReleaseStep = size_t(8) << 20;
}

HeldInput::HeldInput(const Input &input, const DecodeRequest &request)
    : m_file(request.file)
{
    // m_file keeps a mapping alive, and without rows on demand the caller's memory outlasts the
    // reads, so the pointer is enough. Otherwise the reads come after the call and the bytes have
    // to be copied.
    if (m_file || !request.rowsOnDemand) {
        m_input = input;
        return;
    }
    // Large copies go on large pages faulted in by the workers.
    m_copy.resize(input.size);
    std::memcpy(m_copy.data(), input.data, input.size);
    m_input = Input{m_copy.data(), m_copy.size()};
}

void HeldInput::consumedUpTo(size_t offset)
{
    if (!m_file || offset < m_released + ReleaseStep)
        return;
    // The input may begin inside the mapping, so offsets are rebased to the start of the mapping.
    const size_t base = size_t(m_input.data - m_file->input().data);
    m_file->releasePages(base + m_released, base + offset);
    m_released = offset;
}

void HeldInput::release(size_t begin, size_t end) const
{
    if (!m_file)
        return;
    const size_t base = size_t(m_input.data - m_file->input().data);
    m_file->releasePages(base + begin, base + end);
}

Status readAllRows(RowSource &source, Raster &raster)
{
    Status status = raster.allocateForOverwrite(raster.width, raster.height, raster.bitsPerPixel);
    for (int32_t y = 0; status == Success && y < raster.height; ++y)
        status = source.readRow(y, raster.row(y));
    // A failed read leaves no half-filled raster: storage and pointer are cleared together, so
    // data does not dangle.
    if (status != Success) {
        raster.storage = PixelStorage();
        raster.data = nullptr;
    }
    return status;
}

Status finishWithRows(std::unique_ptr<RowSource> source, const DecodeRequest &request,
                      DecodeResult &result)
{
    if (request.rowsOnDemand) {
        result.rows = std::move(source);
        return Success;
    }
    return readAllRows(*source, result.raster);
}

} // namespace vyengine
