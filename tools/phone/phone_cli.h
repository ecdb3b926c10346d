// The host's phone options. Header only, so that a build without the phone source
// (BOWPAD_PHONE=OFF) still knows the options and can say why it cannot serve them.
#pragma once

#include <string>

#include <CLI/CLI.hpp>

#include "phone/phone_source.h"

namespace bowpad::phone {

// The phone is what the host serves when it replays no trace: each option here excludes
// --replay, if the app has one.
inline void AddPhoneOptions(CLI::App& app, bool& enabled, PhoneOptions& options,
                            const std::string& group = "Phone") {
    CLI::Option* replay = app.get_option_no_throw("--replay");
    const auto notWithReplay = [replay, group](CLI::Option* option) {
        if (replay != nullptr)
            option->excludes(replay);
        return option->group(group);
    };
    notWithReplay(app.add_flag("--phone", enabled,
                               "serves a page that makes a phone's browser the controller, and "
                               "prints its address and a QR code: what the host does without "
                               "--replay"));
    notWithReplay(app.add_option("--phone-port", options.port,
                                 "the page's port (default 8443, or the free one the host took "
                                 "and kept when 8443 was taken; 0: any free one)"))
        ->type_name("PORT");
    notWithReplay(app.add_option("--phone-bind", options.bind,
                                 "the address to listen on (default: every interface; 127.0.0.1 "
                                 "is served over plain HTTP)"))
        ->type_name("ADDRESS");
    notWithReplay(app.add_option("--phone-host", options.host,
                                 "the host name or address the printed address names (default: "
                                 "this machine's network address)"))
        ->type_name("NAME");
    notWithReplay(app.add_flag("--new-code", options.newCode,
                               "makes a new pairing code instead of the one kept from the last "
                               "start: pages opened with the old one are turned away"));
    CLI::Option* cert =
        notWithReplay(app.add_option("--cert", options.certFile,
                                     "a PEM certificate (or chain) to serve the page with, "
                                     "instead of the one from this machine's own authority; "
                                     "it must not hold the key"))
            ->type_name("FILE");
    CLI::Option* key =
        notWithReplay(app.add_option("--key", options.keyFile, "the private key of --cert"))
            ->type_name("FILE")
            ->needs(cert);
    cert->needs(key);
    notWithReplay(app.add_flag("--insecure-localhost", options.insecureLocalhost,
                               "serves plain HTTP on 127.0.0.1, for a browser on this machine"))
        ->excludes(cert);
}

}  // namespace bowpad::phone
