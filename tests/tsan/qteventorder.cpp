// Tells ThreadSanitizer about the ordering Qt's event queue gives.
//
// The system's QtCore is not instrumented: the mutex that guards a thread's
// posted events is a futex driven by atomics inside QtCore, which TSan never
// sees. So everything one thread writes before it emits a queued signal,
// posts an event or invokes a method on an object of another thread looks
// unordered with the slot that reads it there, and every queued call would
// be reported as a race. This library, linked into the TSan tests ahead of
// QtCore, stands in front of the QtCore functions through which instrumented
// code hands work to another thread and marks each hand-over as a release;
// QtCore's event-notify callback marks each delivery as the matching
// acquire, in the receiving thread, before the event reaches its object.
// Only the order that Qt itself guarantees is added: a write followed by no
// hand-over, or a hand-over the reader did not receive, is still reported.
//
// Hand-overs QtCore makes from inside itself (its own signals, timers) do not
// pass through here, nor does the end of a thread that QThread::wait() finds
// already finished.

#include <QCoreApplication>
#include <QMetaObject>
#include <QMetaType>
#include <QObject>
#include <private/qobject_p.h>

#include <sanitizer/tsan_interface.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

extern "C" {
// TSan's dynamic annotations (libtsan exports them; no header declares them).
void AnnotateIgnoreReadsBegin(const char* file, int line);
void AnnotateIgnoreReadsEnd(const char* file, int line);
void AnnotateIgnoreWritesBegin(const char* file, int line);
void AnnotateIgnoreWritesEnd(const char* file, int line);
}

namespace {

// QtCore's own definition of an interposed function.
template <typename Function>
Function qtCoreFunction(const char* mangledName)
{
    void* address = dlvsym(RTLD_NEXT, mangledName, "Qt_6");
    if (!address) {
        std::fprintf(stderr, "qteventorder: QtCore has no %s\n", mangledName);
        std::abort();
    }
    return reinterpret_cast<Function>(address);
}

// A signal's sender and the receiver of a posted event or invoked method get
// different synchronisation addresses: a delivery then takes only the order
// of the hand-overs that led to it.
void* receiverKey(const QObject* object)
{
    return const_cast<QObject*>(object);
}

void* senderKey(const QObject* object)
{
    return const_cast<char*>(reinterpret_cast<const char*>(object) + 1);
}

// A queued signal's arguments are copied by QtCore inside activate(), after
// the release above, into storage only the receiving thread uses from then
// on. The receiving thread takes its own copy (reading QtCore's without
// checks) and destroys QtCore's unchecked, so the slot works on memory whose
// last writer is its own thread. Events of a blocking call carry the
// caller's own arguments (no copies: their types start where the arguments
// do) and are left alone.
void takeOverArguments(QMetaCallEvent& call)
{
    void** arguments = call.args();
    QMetaType* types = call.types();
    const qsizetype count = reinterpret_cast<void**>(types) - arguments;
    for (qsizetype i = 1; i < count; ++i) {
        void* copied = arguments[i];
        if (!copied || !types[i].isValid())
            continue;
        AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
        arguments[i] = types[i].create(copied);
        AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
        AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
        AnnotateIgnoreWritesBegin(__FILE__, __LINE__);
        types[i].destroy(copied);
        AnnotateIgnoreWritesEnd(__FILE__, __LINE__);
        AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
    }
}

// The slot object of a queued invokeMethod() is counted by QtCore: one
// reference for the caller, one for the event. The caller's goes when
// invokeMethod() returns, the event's after the receiving thread has called
// the slot, and whichever goes last destroys the slot object with its
// captures, possibly in the calling thread after the receiving thread has
// read them. This wrapper, which QtCore counts in the slot object's place,
// orders the call before the destruction.
class OrderedSlotObject : public QtPrivate::QSlotObjectBase
{
public:
    explicit OrderedSlotObject(QtPrivate::QSlotObjectBase* slot)
        : QSlotObjectBase(&impl), m_slot(slot)
    {
    }

private:
    static void impl(int which, QSlotObjectBase* base, QObject* receiver, void** arguments,
                     bool* ret)
    {
        auto* self = static_cast<OrderedSlotObject*>(base);
        switch (which) {
        case Call:
            self->m_slot->call(receiver, arguments);
            __tsan_release(self);
            break;
        case Compare:
            *ret = self->m_slot->compare(arguments);
            break;
        case Destroy:
            __tsan_acquire(self);
            self->m_slot->destroyIfLastRef();
            delete self;
            break;
        }
    }

    QtPrivate::QSlotObjectBase* m_slot;
};

bool onEventDelivery(void** data)
{
    const auto* receiver = static_cast<QObject*>(data[0]);
    auto* event = static_cast<QEvent*>(data[1]);
    __tsan_acquire(receiverKey(receiver));
    if (event->type() == QEvent::MetaCall) {
        if (auto* call = dynamic_cast<QMetaCallEvent*>(event)) {
            if (call->sender())
                __tsan_acquire(senderKey(call->sender()));
            takeOverArguments(*call);
        }
    }
    return false; // the event is delivered as usual
}

using Activate = void (*)(QObject*, const QMetaObject*, int, void**);
using InvokeMethodImpl = bool (*)(QObject*, QtPrivate::QSlotObjectBase*, Qt::ConnectionType,
                                  void*);
using InvokeMethodByName = bool (*)(QObject*, const char*, Qt::ConnectionType,
                                    QGenericReturnArgument, QGenericArgument, QGenericArgument,
                                    QGenericArgument, QGenericArgument, QGenericArgument,
                                    QGenericArgument, QGenericArgument, QGenericArgument,
                                    QGenericArgument, QGenericArgument);
using PostEvent = void (*)(QObject*, QEvent*, int);
using DeleteLater = void (*)(QObject*);

struct QtCoreFunctions
{
    Activate activate = qtCoreFunction<Activate>("_ZN11QMetaObject8activateEP7QObjectPKS_iPPv");
    InvokeMethodImpl invokeMethodImpl = qtCoreFunction<InvokeMethodImpl>(
        "_ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14"
        "ConnectionTypeEPv");
    InvokeMethodByName invokeMethodByName = qtCoreFunction<InvokeMethodByName>(
        "_ZN11QMetaObject12invokeMethodEP7QObjectPKcN2Qt14ConnectionTypeE22QGenericReturnArgument"
        "16QGenericArgumentS7_S7_S7_S7_S7_S7_S7_S7_S7_");
    PostEvent postEvent = qtCoreFunction<PostEvent>("_ZN16QCoreApplication9postEventEP7QObjectP6QEventi");
    DeleteLater deleteLater = qtCoreFunction<DeleteLater>("_ZN7QObject11deleteLaterEv");
};

// Resolved on first use: another library's start-up code may emit a signal
// before this library's own start-up code has run.
const QtCoreFunctions& qtCore()
{
    static const QtCoreFunctions functions;
    return functions;
}

// Installed while the library loads, before the first thread is started.
const bool g_deliveriesWatched =
    QInternal::registerCallback(QInternal::EventNotifyCallback, onEventDelivery);

} // namespace

// The interposed functions: each marks the hand-over, then runs QtCore's own.

void QMetaObject::activate(QObject* sender, const QMetaObject* metaObject, int localSignalIndex,
                           void** arguments)
{
    __tsan_release(senderKey(sender));
    qtCore().activate(sender, metaObject, localSignalIndex, arguments);
}

bool QMetaObject::invokeMethodImpl(QObject* object, QtPrivate::QSlotObjectBase* slot,
                                   Qt::ConnectionType type, void* ret)
{
    auto* ordered = new OrderedSlotObject(slot);
    __tsan_release(ordered);
    __tsan_release(receiverKey(object));
    return qtCore().invokeMethodImpl(object, ordered, type, ret);
}

bool QMetaObject::invokeMethod(QObject* object, const char* member, Qt::ConnectionType type,
                               QGenericReturnArgument ret, QGenericArgument val0,
                               QGenericArgument val1, QGenericArgument val2, QGenericArgument val3,
                               QGenericArgument val4, QGenericArgument val5, QGenericArgument val6,
                               QGenericArgument val7, QGenericArgument val8, QGenericArgument val9)
{
    __tsan_release(receiverKey(object));
    return qtCore().invokeMethodByName(object, member, type, ret, val0, val1, val2, val3, val4,
                                       val5, val6, val7, val8, val9);
}

void QCoreApplication::postEvent(QObject* receiver, QEvent* event, int priority)
{
    __tsan_release(receiverKey(receiver));
    qtCore().postEvent(receiver, event, priority);
}

void QObject::deleteLater()
{
    __tsan_release(receiverKey(this));
    qtCore().deleteLater(this);
}
