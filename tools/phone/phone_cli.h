// The host's --phone option and its companions. Header only, so that a build without the phone
// source (BOWPAD_PHONE=OFF) still knows the options and can say why it cannot serve them.
#pragma once

#include <CLI/CLI.hpp>

#include "phone_source.h"

namespace bowpad::phone {

inline void AddPhoneOptions(CLI::App& app, bool& enabled, PhoneOptions& options) {
    CLI::Option* phone = app.add_flag(
        "--phone", enabled,
        "serves a page that makes a phone's browser the controller; prints its address and a QR "
        "code");
    if (CLI::Option* replay = app.get_option_no_throw("--replay"))
        phone->excludes(replay);
    app.add_option("--phone-port", options.port, "the page's port (default 8443; 0: any free one)")
        ->type_name("PORT")
        ->needs(phone);
    app.add_option("--phone-bind", options.bind,
                   "the address to listen on (default: every interface; 127.0.0.1 is served "
                   "over plain HTTP)")
        ->type_name("ADDRESS")
        ->needs(phone);
    app.add_option("--phone-host", options.host,
                   "the host name or address the printed address names (default: this "
                   "machine's network address)")
        ->type_name("NAME")
        ->needs(phone);
    CLI::Option* cert =
        app.add_option("--cert", options.certFile,
                       "a PEM certificate to serve the page with, instead of the host's own "
                       "self-signed one")
            ->type_name("FILE")
            ->needs(phone);
    CLI::Option* key = app.add_option("--key", options.keyFile, "the private key of --cert")
                           ->type_name("FILE")
                           ->needs(phone)
                           ->needs(cert);
    cert->needs(key);
    app.add_flag("--insecure-localhost", options.insecureLocalhost,
                 "serves plain HTTP on 127.0.0.1, for a browser on this machine")
        ->needs(phone)
        ->excludes(cert);
}

}  // namespace bowpad::phone
