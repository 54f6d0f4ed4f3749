// The daemon's shared objects seen through the IRC side's narrow interfaces.
#pragma once

#include <memory>

#include "korvel/net/p2p.hpp"
#include "veyd/irc/client.hpp"
#include "veyd/irc/links.hpp"
#include "veyd/chat/model.hpp"
#include "veyd/chat/unread_events.hpp"
#include "veyd/chat/view.hpp"
#include "veyd/sync/own_events_pacer.hpp"

namespace veyd2::irc {

// Reads the root and the clock under the graph's mutex, nothing else.
std::shared_ptr<GraphRoot> graph_root_of(ModelPtr model);
// Takes the view's mutex for the whole wait, so one reader at a time.
std::shared_ptr<EventSource> event_source_of(ViewPtr view);
// Sends each event as an "event" message to every connected peer, paced
// towards the peers whose event sync runs.
std::shared_ptr<PeerBroadcast> peer_broadcast_of(korvel::net::P2pPtr p2p, OwnEventsPacerPtr own_events);
// Copies the table under its mutex and lets go of it at once.
std::shared_ptr<UnreadSource> unread_source_of(UnreadEventsPtr unread_events);

}  // namespace veyd2::irc
