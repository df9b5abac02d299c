/*
 * Links parameter objects to the action list: an object's kind and its copy both come from its
 * FindActionKindOf entry, and Add, CopyScript and AddAction rely on that entry.
 */
#include "script/uScript.h"

#include "script/ActionKinds.h"

namespace pv {

int KindOfParam(const TParam& param) noexcept {
    const TActionKindInfo* kind = FindActionKindOf(param);
    // -1 when the object's class has no kind entry; TScript::Add uses that to refuse the object.
    return kind ? kind->Kind : -1;
}

std::unique_ptr<TParam> CopyParam(const TParam& param) {
    const TActionKindInfo* kind = FindActionKindOf(param);
    return kind ? kind->CopyParam(param) : nullptr;
}

TScript CopyScript(const TScript& script) {
    TScript copy;
    for (const auto& action : script.Actions) {
        // Kind and enabled flag are kept as they are; a null Param stays null, and one whose class
        // has no entry also ends up null.
        copy.AddRead(action->Kind, action->Enabled,
                     action->Param ? CopyParam(*action->Param) : nullptr);
    }
    return copy;
}

int TScript::Add(std::unique_ptr<TParam> param) {
    if (!param) return -1;
    const int kind = KindOfParam(*param);
    if (kind < 0) return -1;
    return AddRead(static_cast<TActionKind>(kind), true, std::move(param));
}

int TScript::AddRead(TActionKind kind, bool enabled, std::unique_ptr<TParam> param) {
    auto action = std::make_unique<TScriptAction>();
    action->Kind = kind;
    action->Enabled = enabled;
    action->Param = std::move(param);
    Actions.push_back(std::move(action));
    // The action just pushed is the last one, so the count minus one is its index.
    return Count() - 1;
}

TScriptAction* TScript::Items(int index) const noexcept {
    if (index < 0 || index >= Count()) return nullptr;
    return Actions[static_cast<std::size_t>(index)].get();
}

int TScript::IndexOf(const TScriptAction* action) const noexcept {
    for (int i = 0; i < Count(); ++i) {
        if (Actions[static_cast<std::size_t>(i)].get() == action) return i;
    }
    return -1;
}

int TImageScript::AddAction(TActionKind /*kind*/, const TParam& param) {
    // The kind argument is ignored, and a null copy makes Script.Add answer -1 and add nothing.
    return Script.Add(CopyParam(param));
}

int TImageScript::AddAction(TActionKind kind, const TParam* param) {
    return param ? AddAction(kind, *param) : -1;
}

}  // namespace pv
