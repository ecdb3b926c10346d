#include "gamelink/game_message.h"

#include <wchar.h>

#include "gamelink/module_lines.h"

namespace bowpad {
namespace {

struct Field {
    const wchar_t* begin = nullptr;
    size_t length = 0;

    bool Is(const wchar_t* word) const {
        return begin != nullptr && wcslen(word) == length && wcsncmp(begin, word, length) == 0;
    }
};

// The next field after *cursor: runs of ':' separate once, so no field is empty.
Field NextField(const wchar_t*& cursor) {
    while (*cursor == L':')
        ++cursor;
    Field field;
    if (*cursor == L'\0')
        return field;
    field.begin = cursor;
    while (*cursor != L'\0' && *cursor != L':')
        ++cursor;
    field.length = static_cast<size_t>(cursor - field.begin);
    return field;
}

struct Request {
    const wchar_t* keyword;
    GameMessageKind kind;
};

constexpr Request kRequests[] = {
    {L"DeviceStat", GameMessageKind::DeviceStat}, {L"CloseGame", GameMessageKind::CloseGame},
    {L"DeviceType", GameMessageKind::DeviceType}, {L"Vibration", GameMessageKind::Vibration},
    {L"UserInfo", GameMessageKind::UserInfo},
};

}  // namespace

void ParseGameMessage(const wchar_t* text, GameMessage& message) {
    message.kind = GameMessageKind::None;
    const wchar_t* cursor = text;
    Field first = NextField(cursor);
    if (first.Is(kSceneKeyword)) {
        Field name = NextField(cursor);
        for (const SceneName& entry : kSceneNames) {
            if (name.Is(entry.name)) {
                message.kind = GameMessageKind::Scene;
                message.scene = entry.scene;
                return;
            }
        }
        return;
    }
    for (const Request& request : kRequests) {
        if (first.Is(request.keyword)) {
            message.kind = request.kind;
            return;
        }
    }
}

}  // namespace bowpad
