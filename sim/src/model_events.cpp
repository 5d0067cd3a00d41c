/* Driver-raised events and the event verbs (model_events.h). */
#include "model_events.h"

#include <stdexcept>
#include <string>

#include "model_port.h"
#include "util.h"

namespace vtfcsim {

using nlohmann::json;

namespace {

// A refused verb is an ordinary reply with "ok" false and a text, so callers return it like a
// result.
json refuse(const std::string &msg) { return {{"ok", false}, {"error", msg}}; }

/* The port named by the verb's "host_no", or null with *error set. */
PortSan *verb_port(Model &m, const json &command, const char *verb, uint64_t *host_no,
                   json *error) {
    // Presence is tested first because operator[] on a const json object must not be given a
    // missing key.
    if (!command.contains("host_no")) {
        *error = refuse(std::string(verb) + " needs \"host_no\"");
        return nullptr;
    }
    if (!parse_number(command["host_no"], host_no)) {
        *error = refuse(std::string(verb) + ": \"host_no\" must be a number");
        return nullptr;
    }
    // On success *error stays untouched, so callers test the returned pointer and not the error.
    // *host_no is left filled in for callers that need the port record as well.
    PortSan *s = port_san(m, *host_no);
    if (!s) *error = refuse(std::string(verb) + ": no port with host number " + std::to_string(*host_no));
    return s;
}

} // namespace

// Works in two passes: the whole batch is parsed first and raised only afterwards. A bad entry
// anywhere, say the third of five, refuses the command with nothing queued.
json events_add_batch(Model &m, const json &command) {
    uint64_t host_no = 0;
    json error;
    PortSan *s = verb_port(m, command, "add_events", &host_no, &error);
    if (!s) return error;
    std::vector<EXT_ASYNC_EVENT> batch;
    try {
        if (command.contains("events")) {
            const json &list = command["events"];
            if (!list.is_array()) return refuse("add_events: \"events\" must be an array");
            for (size_t i = 0; i < list.size(); ++i)
                batch.push_back(port_event(list[i], "events[" + std::to_string(i) + "]"));
        } else if (command.contains("event") && command.contains("count")) {
            uint64_t count = 0, from = 0;
            // The limit bounds the memory of the batch, which holds one full event per copy.
            if (!parse_number(command["count"], &count) || count > 100000)
                return refuse("add_events: \"count\" must be a number up to 100000");
            const bool numbered = command.contains("number_from");
            if (numbered && !parse_number(command["number_from"], &from))
                return refuse("add_events: \"number_from\" must be a number");
            // Parsed once and then copied; only the RSCN address changes between copies.
            EXT_ASYNC_EVENT ev = port_event(command["event"], "event");
            for (uint64_t i = 0; i < count; ++i) {
                // Overwrites the address the event came with: "number_from" 256 and "count" 3 give
                // addresses 256, 257 and 258.
                if (numbered) put_be24(ev.Payload.RSCN.RSCNInfo, uint32_t(from + i));
                batch.push_back(ev);
            }
        } else {
            return refuse("add_events needs \"events\", or \"event\" and \"count\"");
        }
    } catch (const std::invalid_argument &e) {
        return refuse(std::string("add_events: ") + e.what());
    }
    // Adds up what port_raise_event reports for each event, so the total can be below the batch
    // size. The queue length in the reply also counts events that were already waiting.
    size_t queued = 0;
    for (const EXT_ASYNC_EVENT &ev : batch) queued += port_raise_event(*s, ev);
    return {{"ok", true}, {"queued", queued}, {"queue_length", s->events.size()}};
}

json events_set_link(Model &m, const json &command) {
    uint64_t host_no = 0;
    json error;
    PortSan *s = verb_port(m, command, "set_link", &host_no, &error);
    if (!s) return error;
    if (!command.contains("up") || !command["up"].is_boolean())
        return refuse("set_link needs \"up\": true or false");
    // The link state lives in the port record, the event queue in the PortSan, so both are looked
    // up for the same host number.
    Port *p = m.served(host_no);
    if (!p || p->kind == PortKind::other)
        return refuse("set_link: host number " + std::to_string(host_no) + " is not a Fibre Channel port");
    const bool up = command["up"].get<bool>();
    const uint16_t state = up ? EXT_DEF_HBA_OK : EXT_DEF_HBA_LOOP_DOWN;
    // Only an equal state counts as unchanged. A port in some third state is changed by either
    // value of "up" and raises the event.
    if (p->port_state == state) return {{"ok", true}, {"changed", false}, {"queued", false}};
    // Set before the event is raised, so that whoever reacts to it reads the new state from the
    // port record. The state changes even if the event is not queued, and the reply then has
    // "changed" true and "queued" false.
    p->port_state = state;
    EXT_ASYNC_EVENT ev{};
    ev.AsyncEventCode = up ? EXT_DEF_LINK_UP : EXT_DEF_LINK_DOWN;
    const bool queued = port_raise_event(*s, ev);
    return {{"ok", true}, {"changed", true}, {"queued", queued}};
}

// Called by serve_reset_fw for the FC firmware restart alone, after the versions have been
// reloaded from flash.
void events_firmware_restarted(Model &m, size_t card) {
    EXT_ASYNC_EVENT ev{};
    ev.AsyncEventCode = EXT_DEF_FIRMWARE_RESTART_DONE;
    for (const Port &p : m.ports) {
        // Virtual ports carry their card's index too and so pass this test; a port without a card
        // has a negative index and never matches.
        if (p.card != int(card) || p.kind == PortKind::other) continue;
        if (PortSan *s = port_san(m, p.host_no)) port_raise_event(*s, ev);
    }
}

} // namespace vtfcsim
