// The layer factory: the OpenSSL TLS layer and the SOCKS/HTTP proxy layer
// unless a factory of its own is installed (tests).
#include "ftpengine/socketlayers.h"

#include <mutex>

#include "ftpengine/asyncproxysocketlayer.h"
#include "ftpengine/asyncsslsocketlayer.h"

namespace {

struct FactorySlot {
    std::mutex lock;
    SocketLayerFactory factory;
};

FactorySlot& Slot() {
    static FactorySlot* slot = new FactorySlot; // engine threads may still ask at exit
    return *slot;
}

SocketLayerFactory Current() {
    FactorySlot& slot = Slot();
    std::lock_guard<std::mutex> hold(slot.lock);
    return slot.factory;
}

} // namespace

void SetSocketLayerFactory(SocketLayerFactory factory) {
    FactorySlot& slot = Slot();
    std::lock_guard<std::mutex> hold(slot.lock);
    slot.factory = std::move(factory);
}

CAsyncSslSocketLayer* NewSslSocketLayer() {
    SocketLayerFactory factory = Current();
    return factory.ssl ? factory.ssl() : new OpenSslSocketLayer;
}

CAsyncProxySocketLayer* NewProxySocketLayer() {
    SocketLayerFactory factory = Current();
    return factory.proxy ? factory.proxy() : new ProxySocketLayer;
}
