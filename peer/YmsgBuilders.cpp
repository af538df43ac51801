#include "YmsgBuilders.h"

#include <stdexcept>

namespace ymsgpeer {

namespace {

std::string Base64(const std::string& in) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                     static_cast<unsigned char>(in[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (i < in.size()) {
        unsigned v = static_cast<unsigned char>(in[i]) << 16;
        if (i + 1 < in.size())
            v |= static_cast<unsigned char>(in[i + 1]) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < in.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

} // namespace

YmsgPacket MakeMessage(const std::string& from, const std::string& to, const std::string& text) {
    YmsgPacket p(kServiceMessage, kClientMessageStatus);
    p.Add(1, from).Add(5, to).Add(14, text).Add(97, "1").Add(63, ";0").Add(64, "0").Add(1002, "1");
    return p;
}

YmsgPacket MakeTyping(const std::string& from, const std::string& to, bool on) {
    YmsgPacket p(kServiceP2PNotify, kClientNotifyStatus);
    p.Add(49, "TYPING").Add(1, from).Add(14, " ").Add(13, on ? "1" : "0").Add(5, to);
    return p;
}

YmsgPacket MakeP2POffer(const std::string& from, const std::string& to) {
    YmsgPacket p(kServiceP2POffer, kClientNotifyStatus);
    p.Add(4, from).Add(5, to).Add(49, "PEERTOPEER").Add(13, "1").Add(12, Base64("127.0.0.1:5101"));
    return p;
}

std::string MakeP2PWrapped(uint16_t outerService, const YmsgPacket& inner) {
    std::string from = inner.Get(1);
    std::string to = inner.Get(5);
    YmsgPacket outer;
    if (outerService == kServiceP2PNotify)
        outer = MakeTyping(from, to, true);
    else if (outerService == kServiceP2POffer)
        outer = MakeP2POffer(from, to);
    else
        throw std::invalid_argument("outer service must be 75 or 79");
    return outer.Encode() + inner.Encode();
}

YmsgPacket MakeVerify() { return YmsgPacket(kServiceVerify, 0); }

YmsgPacket MakeAuth(const std::string& user) {
    YmsgPacket p(kServiceAuth, 0);
    p.Add(1, user);
    return p;
}

YmsgPacket MakeAuthResponse(const std::string& user, const std::string& secret) {
    YmsgPacket p(kServiceAuthResponse, 0);
    p.Add(0, user)
        .Add(6, secret)
        .Add(96, secret)
        .Add(2, user)
        .Add(277, "y=" + secret)
        .Add(278, "t=" + secret)
        .Add(307, secret)
        .Add(59, "B\t" + secret)
        .Add(1, user);
    return p;
}

YmsgPacket MakeServerMessage(const std::string& from, const std::string& to, const std::string& text) {
    YmsgPacket p(kServiceMessage, 1);
    p.Add(4, from).Add(5, to).Add(14, text).Add(97, "1");
    return p;
}

YmsgPacket MakeEcho(const YmsgPacket& clientMessage) {
    return MakeServerMessage(clientMessage.Get(5), clientMessage.Get(1), clientMessage.Get(14));
}

} // namespace ymsgpeer
