#include "TlsStream.h"

std::unique_ptr<TByteStream> StartTlsClient(socket_t, const TTlsOptions &, const std::string &, int, socket_t,
                                            TTlsPeer &) {
    throw ETlsError("TLS: ця збірка ще не вміє шифрувати з'єднання з мостом");
}
