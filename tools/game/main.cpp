// bowpad-game: a stand-in for the archery game. It connects to the module's channel as the client,
// plays by the module's commands and prints one line for every message it sends or receives.
#include <bowpad/version.h>
#include <CLI/CLI.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bowpad/module_api.h"
#include "common/player_help.h"
#include "common/tool_process.h"
#include "common/wide_text.h"
#include "game/archery.h"
#include "game/script.h"
#include "loader/fifo_client.h"
#include "loader/program_directory.h"
#include "platform/console.h"

namespace {

using bowpad::loader::FifoClient;
using bowpad::tools::Narrow;
using bowpad::tools::Widen;

constexpr int kExitOk = 0;
constexpr int kExitCannotStart = 1;
constexpr int kExitScriptFailed = 2;

struct Options {
    std::string channel = Narrow(bowpad::kDefaultChannelName);
    int rounds = 3;
    int shakes = 0;
    std::string script;
    std::string library;  // default: FifoInt.dll beside the program
    int connectMs = 5000;
};

void Log(const std::string& line) {
    bowpad::platform::ConsoleLine(line.c_str());
}

int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

class Session {
  public:
    Session(FifoClient& fifo, const Options& options)
        : fifo_(fifo), game_(options.rounds, options.shakes) {}

    void Send(const std::wstring& message) {
        bool sent = fifo_.Write(message);
        Log("send " + Narrow(game::Displayed(message)) + (sent ? "" : " (not sent)"));
        game_.Sent(message);
    }

    void Receive(const std::wstring& message) {
        received_.push_back(message);
        game::Turn turn = game_.Handle(message);
        std::string line = "recv " + Narrow(game::Displayed(message)) + ": " + turn.note;
        Log(line);
        for (const std::wstring& reply : turn.replies)
            Send(reply);
    }

    const std::vector<std::wstring>& Received() const { return received_; }
    const game::Archery& Game() const { return game_; }

  private:
    FifoClient& fifo_;
    game::Archery game_;
    std::vector<std::wstring> received_;
};

// Plays until the module goes, the game is over or the script fails.
int Play(FifoClient& fifo, const Options& options, game::ScriptPlayer* script) {
    Session session(fifo, options);
    bool connected = false;
    bool scriptDone = script == nullptr;
    // The greeting goes out before anything the module says is answered, even when its first
    // message is read before the connection's status change is seen.
    auto greetOnce = [&] {
        if (connected)
            return;
        connected = true;
        Log("connected to " + options.channel);
        for (const std::wstring& question : game::Archery::Greeting()) {
            session.Send(question);
        }
    };
    for (;;) {
        int timeout = connected && !scriptDone ? script->TimeoutMs(NowMs()) : -1;
        switch (fifo.Wait(timeout)) {
            case FifoClient::Event::Read: {
                wchar_t message[bowpad::fifo::kReceiveBufferChars];
                if (fifo.Read(message)) {
                    greetOnce();
                    session.Receive(message);
                }
                break;
            }
            case FifoClient::Event::Status: {
                int status = fifo.Status();
                if (status == bowpad::fifo::kStatusConnected) {
                    greetOnce();
                } else if (status == bowpad::fifo::kStatusPeerGone) {
                    Log("the module has gone");
                    Log(session.Game().ScoreLine());
                    return kExitOk;
                }
                break;
            }
            case FifoClient::Event::Timeout:
                break;
        }
        if (connected && !scriptDone) {
            std::vector<std::wstring> outbox;
            auto progress = script->Advance(NowMs(), session.Received(), outbox);
            for (const std::wstring& message : outbox)
                session.Send(message);
            if (progress == game::ScriptPlayer::Progress::Failed) {
                Log("script: gave up waiting for " + Narrow(script->Current().text));
                return kExitScriptFailed;
            }
            if (progress == game::ScriptPlayer::Progress::Done) {
                scriptDone = true;
                Log("script done");
            }
        }
        // A game whose rounds are over closes, as a game does: the host hears of it.
        if (session.Game().Over()) {
            session.Send(L"CloseGame");
            Log(session.Game().ScoreLine());
            return kExitOk;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    bowpad::tools::UseUtf8Console();
    Options options;
    CLI::App app{
        "bowpad-game: a stand-in for the archery game. It plays archery with the "
        "bowpad module over the module's channel, and closes its round when the shots "
        "are played.",
        "bowpad-game"};
    app.formatter(std::make_shared<bowpad::tools::PlayerHelp>(
        std::vector<std::string>{"Game", "Channel", "Files"}, "bowpad-game --rounds 5",
        "plays five shots against the host on this machine"));
    app.set_help_flag("-h,--help", "prints this help and exits")->group("Help");
    app.set_version_flag("--version", "bowpad-game " BOWPAD_VERSION, "prints the version and exits")
        ->group("Help");
    app.add_option("-r,--rounds", options.rounds,
                   "shots to play; 0 plays until the module goes (default 3)")
        ->type_name("SHOTS")
        ->check(CLI::Range(0, 10000).description(""))
        ->group("Game");
    app.add_option("-s,--shakes", options.shakes,
                   "shakes in a Shake round after the last shot (default 0)")
        ->type_name("SHAKES")
        ->check(CLI::Range(0, 10000).description(""))
        ->group("Game");
    app.add_option(
           "-c,--channel", options.channel,
           "the module's channel, the host's FifoSvrName setting (default " + options.channel + ")")
        ->type_name("NAME")
        ->group("Channel");
    app.add_option("--connect-timeout", options.connectMs,
                   "how long to wait for the module, in milliseconds (default 5000)")
        ->type_name("MILLISECONDS")
        ->check(CLI::Range(0, 600000).description(""))
        ->group("Channel");
    app.add_option("--script", options.script, "sends, waits and expects the steps of this file")
        ->type_name("FILE")
        ->group("Files");
    app.add_option("--library", options.library,
                   "the FifoInt.dll to use (default: the one beside the program)")
        ->type_name("FILE")
        ->group("Files");
    // UTF-8 arguments, whatever the code page, handed over as the host hands them.
    const std::vector<std::string> args = bowpad::tools::Utf8Arguments(argc, argv);
    std::vector<const char*> utf8Argv;
    for (const std::string& arg : args)
        utf8Argv.push_back(arg.c_str());
    try {
        app.parse(static_cast<int>(utf8Argv.size()), utf8Argv.data());
    } catch (const CLI::ParseError& error) {
        return app.exit(error);
    }

    std::unique_ptr<game::ScriptPlayer> script;
    if (!options.script.empty()) {
        std::vector<game::Step> steps;
        std::string error;
        if (!game::LoadScript(options.script, steps, error)) {
            Log("bowpad-game: " + error);
            return kExitCannotStart;
        }
        script = std::make_unique<game::ScriptPlayer>(std::move(steps));
    }

    const std::wstring library = options.library.empty()
                                     ? bowpad::loader::ProgramDirectory() + L"FifoInt.dll"
                                     : Widen(options.library);
    FifoClient fifo;
    if (!fifo.Load(library)) {
        Log("bowpad-game: cannot load " + Narrow(library));
        return kExitCannotStart;
    }
    if (!fifo.Connect(Widen(options.channel), options.connectMs)) {
        Log("bowpad-game: no module serves the channel " + options.channel);
        return kExitCannotStart;
    }
    return Play(fifo, options, script.get());
}
