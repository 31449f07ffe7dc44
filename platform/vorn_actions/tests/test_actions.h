/*
 * Provides PutAction, a test action whose apply writes one root key or fails, throws or writes
 * nothing as chosen, with chainable setters for the flags that commits_immediately and
 * mutates_document report.
 */
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "vorn_actions/action.h"

namespace vorn_actions_test {

// Writes one string under a root key; its two answers to the executor are configurable.
class PutAction final : public vorn_actions::Action {
public:
    enum class Behaviour { Write, Fail, Throw, WriteNothing };

    PutAction(std::string key, std::string value, Behaviour behaviour = Behaviour::Write)
        : m_key(std::move(key))
        , m_value(std::move(value))
        , m_behaviour(behaviour)
    { }

    // Both setters return *this so they chain on a freshly made action; the defaults are no
    // immediate commit and declared writes.
    PutAction& commit_at_once(bool commit)
    {
        m_commit = commit;
        return *this;
    }
    PutAction& declare_writes(bool writes)
    {
        m_writes = writes;
        return *this;
    }

    std::string debug_text() const override { return "Put { key: " + m_key + ", value: " + m_value + " }"; }

    vorn::Result<void> apply(vorn_ui::doc::Document& document) const override
    {
        switch (m_behaviour) {
        case Behaviour::Write:
            return document.put(vorn_ui::doc::ObjId::root(), m_key, m_value);
        case Behaviour::Fail:
            return vorn::fail("the store refused");
        case Behaviour::Throw:
            throw std::runtime_error("apply threw");
        // Succeeds without writing, even though the action still declares writes by default.
        case Behaviour::WriteNothing:
            return {};
        }
        // Reached only for a behaviour value outside the four enumerators; it then succeeds
        // without writing.
        return {};
    }

    bool commits_immediately() const override { return m_commit; }
    bool mutates_document() const override { return m_writes; }

private:
    std::string m_key;
    std::string m_value;
    Behaviour m_behaviour;
    bool m_commit = false;
    bool m_writes = true;
};

} // namespace vorn_actions_test
