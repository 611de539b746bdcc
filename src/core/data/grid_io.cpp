/*
 * Implements overwriting for the in-memory sink and passes the file sink's calls on to an atomic
 * file writer.
 */
#include "core/data/grid_io.h"

#include <algorithm>

#include "platform/atomic_file.h"

namespace quarn {

void StringSink::overwrite(std::uint64_t offset, std::string_view bytes) {
    // Subtracting after the first test avoids the overflow that offset plus length could have.
    if (offset > bytes_.size() || bytes.size() > bytes_.size() - offset)
        throw std::out_of_range("overwrite past the end of the written bytes");
    std::copy(bytes.begin(), bytes.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
}

FileSink::FileSink(const std::filesystem::path& path)
    : file_(std::make_unique<platform::AtomicFileWriter>(path)) {}
// Defined here because the header only forward-declares the writer, and unique_ptr needs the
// complete type to delete it.
FileSink::~FileSink() = default;
void FileSink::append(std::string_view bytes) { file_->write(bytes); }
void FileSink::overwrite(std::uint64_t offset, std::string_view bytes) { file_->writeAt(offset, bytes); }
std::uint64_t FileSink::size() const { return file_->size(); }
void FileSink::commit() { file_->commit(); }

}  // namespace quarn
