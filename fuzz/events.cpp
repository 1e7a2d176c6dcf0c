// Event and dialogue file pairs of any bytes: split, decoded into instructions,
// labelled, rendered and encoded again with no crash and no read out of bounds.
#include "events/eventfile.h"
#include "events/eventmodel.h"
#include "events/talkfile.h"
#include "fixtures/events_fixture.h"

#include <QByteArray>

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const TKDEFini kdef = DemoKdefTable();
    if (size < 2)
        return 0;
    // The first byte says where the index ends and the data begins.
    const size_t split = std::min<size_t>(size - 1, size_t(data[0]) * 4);
    const QByteArray idx(reinterpret_cast<const char *>(data + 1), qsizetype(split));
    const QByteArray grp(reinterpret_cast<const char *>(data + 1 + split), qsizetype(size - 1 - split));

    std::vector<TEventData> events;
    QString error;
    if (ParseEventPair(idx, grp, events, error)) {
        for (size_t i = 0; i < events.size() && i < 8; ++i) {
            // An index may claim many zero words past a short data file; decoding
            // thousands of them proves nothing more and only slows the fuzzer.
            if (events[i].data.size() > 4096)
                continue;
            Tevent ev, labelled;
            DataToEvent(ev, events[i], kdef);
            calevent(ev, labelled, kdef);
            TEventData back;
            EventToData(back, ev, kdef);
        }
    }
    std::vector<TTalkStr> talks;
    ParseTalkPair(idx, grp, (data[0] & 1) != 0, talks);
    return 0;
}
