/*
 * Answers the D2XX calls for listing, opening, querying and closing converters from one shared
 * State instead of from USB hardware. The scripting functions fill the converter list, choose
 * failure codes and read counters; the Driver functions consult the same State and record what was
 * asked of them. Both sides hold its mutex for their whole body, so calls from different threads
 * do not interleave. The list comes from the simulation's file on the first list call, unless
 * setConverters, addConverter or clear ran before.
 */
#include "simftdi.h"

#include "simconfig.h"

#include <cstddef>
#include <cstring>
#include <mutex>

namespace SimFtdi {

namespace {

// One entry of the driver's device list, as FTDI publishes it (64-bit layout:
// four 32-bit numbers, SerialNumber[16], Description[64], the handle).
struct ListInfoNode
{
    quint32 flags;
    quint32 type;
    quint32 id;
    quint32 locId;
    char serialNumber[16];
    char description[64];
    void* handle;
};
// Four 4-byte numbers fill bytes 0 to 15 and the serial number 16 to 31, so the description starts
// at 32; 32 + 64 + an 8-byte pointer gives 104. The caller reads the entries by this layout, so a
// moved field would shift what it sees.
static_assert(offsetof(ListInfoNode, description) == 32, "Description at byte 32");
static_assert(sizeof(void*) != 8 || sizeof(ListInfoNode) == 104, "104-byte entries");

// Vendor 0x0403 in the upper 16 bits, product 0x6001 in the lower.
constexpr quint32 kFtdiVendorProductId = 0x04036001; // FT232R's USB identity
constexpr quint32 kFlagOpened = 1;

// What an FT_HANDLE points to: allocated in open(), freed in close(). It keeps a position in the
// converter list, not a copy of the converter.
struct Handle
{
    int index;
};

struct State
{
    std::recursive_mutex mutex;
    QList<Converter> converters;
    Status createListStatus = kOk;
    Status getListStatus = kOk;
    int createListCalls = 0;
    int getListCalls = 0;
    // Grows with each successful open and is not shortened by close(); openHandles is the number
    // still open.
    QList<int> opened;
    int comPortQueries = 0;
    int closeCalls = 0;
    int openHandles = 0;
    bool configLoaded = false;
};

State& state()
{
    static State s;
    return s;
}

// The demo names its converters in the simulation's file
// ("ftdi": [{"description": ..., "comPort": n}]); read once, on first use.
void loadConfigOnce(State& s)
{
    // The caller must hold the mutex, as the flag is tested and set here without locking.
    if (s.configLoaded)
        return;
    s.configLoaded = true;
    const QJsonArray list = SimConfig::section("ftdi");
    for (const QJsonValue& value : list) {
        const QJsonObject object = value.toObject();
        Converter converter;
        converter.description = object.value("description").toString().toUtf8();
        converter.serialNumber = object.value("serial").toString().toUtf8();
        // An entry without a numeric comPort gets -1, which makes getComPortNumber() answer
        // kIoError.
        converter.comPort = object.value("comPort").toInt(-1);
        s.converters.append(converter);
    }
}

} // namespace

void setConverters(const QList<Converter>& converters)
{
    std::lock_guard<std::recursive_mutex> guard(state().mutex);
    // Counts the file as read, so that a later list call does not append the demo's converters to
    // the scripted ones.
    state().configLoaded = true;
    state().converters = converters;
}

void addConverter(const Converter& converter)
{
    std::lock_guard<std::recursive_mutex> guard(state().mutex);
    state().configLoaded = true;
    state().converters.append(converter);
}

bool removeConverter(int index)
{
    std::lock_guard<std::recursive_mutex> guard(state().mutex);
    if (index < 0 || index >= state().converters.size())
        return false;
    state().converters.removeAt(index);
    return true;
}

// openHandles keeps its value, as handles opened earlier still count down in close().
void clear()
{
    std::lock_guard<std::recursive_mutex> guard(state().mutex);
    State& s = state();
    s.configLoaded = true;
    s.converters.clear();
    s.createListStatus = s.getListStatus = kOk;
    s.createListCalls = s.getListCalls = s.comPortQueries = s.closeCalls = 0;
    s.opened.clear();
}

void setCreateListStatus(Status status)
{
    std::lock_guard<std::recursive_mutex> guard(state().mutex);
    state().createListStatus = status;
}

void setGetListStatus(Status status)
{
    std::lock_guard<std::recursive_mutex> guard(state().mutex);
    state().getListStatus = status;
}

int createListCalls()
{
    std::lock_guard<std::recursive_mutex> guard(state().mutex);
    return state().createListCalls;
}

int getListCalls()
{
    std::lock_guard<std::recursive_mutex> guard(state().mutex);
    return state().getListCalls;
}

QList<int> openedIndices()
{
    std::lock_guard<std::recursive_mutex> guard(state().mutex);
    return state().opened;
}

int comPortQueries()
{
    std::lock_guard<std::recursive_mutex> guard(state().mutex);
    return state().comPortQueries;
}

int closeCalls()
{
    std::lock_guard<std::recursive_mutex> guard(state().mutex);
    return state().closeCalls;
}

int openHandles()
{
    std::lock_guard<std::recursive_mutex> guard(state().mutex);
    return state().openHandles;
}

namespace Driver {

Status createDeviceInfoList(quint32* count)
{
    std::lock_guard<std::recursive_mutex> guard(state().mutex);
    State& s = state();
    loadConfigOnce(s);
    // Counted before the checks, so that failed calls show up in createListCalls() too.
    ++s.createListCalls;
    if (!count)
        return kInvalidHandle;
    if (s.createListStatus != kOk)
        return s.createListStatus;
    *count = quint32(s.converters.size());
    return kOk;
}

Status getDeviceInfoList(void* nodes, quint32* count)
{
    std::lock_guard<std::recursive_mutex> guard(state().mutex);
    State& s = state();
    loadConfigOnce(s);
    ++s.getListCalls;
    if (!nodes || !count)
        return kInvalidHandle;
    if (s.getListStatus != kOk)
        return s.getListStatus;
    // The caller's array was sized by the count it got before; never write
    // beyond it when converters came meanwhile.
    const int n = qMin(int(*count), int(s.converters.size()));
    // The count is the caller's capacity on entry and the result on return: room for 4 with 1
    // converter gives n = 1, room for 2 with 3 converters gives 2.
    auto* list = static_cast<ListInfoNode*>(nodes);
    for (int i = 0; i < n; ++i) {
        const Converter& converter = s.converters.at(i);
        ListInfoNode& node = list[i];
        // Zeroing first clears flags, type and handle, and leaves a terminator after the strncpy
        // calls, which stop one byte short: 15 bytes of serial number, 63 of description.
        std::memset(&node, 0, sizeof(node));
        node.id = kFtdiVendorProductId;
        node.locId = quint32(0x1000 + i);
        std::strncpy(node.serialNumber, converter.serialNumber.constData(),
                     sizeof(node.serialNumber) - 1);
        std::strncpy(node.description, converter.description.constData(),
                     sizeof(node.description) - 1);
    }
    *count = quint32(n);
    return kOk;
}

Status open(int index, void** handle)
{
    std::lock_guard<std::recursive_mutex> guard(state().mutex);
    State& s = state();
    if (!handle)
        return kInvalidHandle;
    if (index < 0 || index >= s.converters.size())
        return kDeviceNotFound;
    if (!s.converters.at(index).openable)
        return kDeviceNotOpened;
    *handle = new Handle{index};
    s.opened.append(index);
    ++s.openHandles;
    return kOk;
}

Status getComPortNumber(void* handle, qint32* number)
{
    std::lock_guard<std::recursive_mutex> guard(state().mutex);
    State& s = state();
    ++s.comPortQueries;
    if (!handle || !number)
        return kInvalidHandle;
    const int index = static_cast<Handle*>(handle)->index;
    // The list can have shrunk since open() checked the index, so the upper bound is tested again.
    if (index >= s.converters.size() || s.converters.at(index).comPort < 0)
        return kIoError;
    *number = s.converters.at(index).comPort;
    return kOk;
}

Status close(void* handle)
{
    std::lock_guard<std::recursive_mutex> guard(state().mutex);
    State& s = state();
    ++s.closeCalls;
    if (!handle)
        return kInvalidHandle;
    // A handle is good for one close() only, since its memory is released here.
    delete static_cast<Handle*>(handle);
    --s.openHandles;
    return kOk;
}

} // namespace Driver

} // namespace SimFtdi
