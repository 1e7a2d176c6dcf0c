// Workbooks of any bytes through the xlsx reader: the sheet list, the shared
// strings and every sheet's cells. So that the fuzzer reaches the XML readers
// and not only the zip layer, an input may also give the parts themselves,
// which are stored in a zip here (see fuzzseeds/fuzzframing.h).
#include "core/xlsxread.h"

#include "fuzzseeds/fuzzframing.h"

#include <zip.h>

#include <cstdint>
#include <cstdlib>

namespace {

// The parts stored (not compressed) in a new zip archive.
QByteArray ZipOf(const QList<QByteArray> &parts)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    QByteArray out;
    if (!buffer)
        return out;
    zip_source_keep(buffer);
    zip_t *archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    if (archive) {
        const QStringList names = xlsxfuzz::PartNames(int(parts.size()));
        for (qsizetype i = 0; i < parts.size(); ++i) {
            zip_source_t *part =
                zip_source_buffer(archive, parts[i].constData(), zip_uint64_t(parts[i].size()), 0);
            const zip_int64_t at = part ? zip_file_add(archive, names[i].toUtf8().constData(), part, 0) : -1;
            if (at < 0) {
                zip_source_free(part);
                continue;
            }
            zip_set_file_compression(archive, zip_uint64_t(at), ZIP_CM_STORE, 0);
        }
        if (zip_close(archive) != 0)
            zip_discard(archive);
    }
    if (zip_source_open(buffer) == 0) {
        zip_source_seek(buffer, 0, SEEK_END);
        const zip_int64_t n = zip_source_tell(buffer);
        zip_source_seek(buffer, 0, SEEK_SET);
        if (n > 0) {
            out.resize(qsizetype(n));
            out.resize(
                qsizetype(std::max<zip_int64_t>(0, zip_source_read(buffer, out.data(), zip_uint64_t(n)))));
        }
        zip_source_close(buffer);
    }
    zip_source_free(buffer);
    zip_error_fini(&error);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const QByteArray workbook = input.startsWith("PK") ? input : ZipOf(input.split('\0'));
    TXlsxReader reader;
    QString error;
    if (!reader.openBytes(workbook, error)) {
        if (error.isEmpty())
            std::abort();
        return 0;
    }
    for (const QString &name : reader.sheetNames()) {
        XlsxRows rows;
        XlsxKinds kinds;
        if (reader.readSheet(name, rows, error, 1000, 200, nullptr, &kinds)) {
            if (kinds.size() != rows.size())
                std::abort();
            for (size_t r = 0; r < rows.size(); ++r) {
                const QStringList &row = rows[r];
                if (row.size() > 200 || row.isEmpty() || row.last().isEmpty() ||
                    kinds[r].size() != size_t(row.size()))
                    std::abort();
            }
        } else if (error.isEmpty() || !rows.empty() || !kinds.empty()) {
            std::abort();
        }
        reader.readSheet(name, rows, error); // with the reader's own limits
    }
    return 0;
}
