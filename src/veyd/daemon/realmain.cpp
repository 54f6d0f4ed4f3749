#include "veyd/daemon/realmain.hpp"

#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "korvel/log/log.hpp"
#include "korvel/net/p2p.hpp"
#include "korvel/rpc/server.hpp"
#include "korvel/system/logged_spawn.hpp"
#include "veyd/chat/current_time.hpp"
#include "veyd/chat/events_queue.hpp"
#include "veyd/irc/adapters.hpp"
#include "veyd/irc/server.hpp"
#include "veyd/irc/targets.hpp"
#include "veyd/daemon/keygen.hpp"
#include "veyd/chat/model.hpp"
#include "veyd/daemon/node_info.hpp"
#include "veyd/sync/protocol_event.hpp"
#include "veyd/constants.hpp"
#include "veyd/daemon/memory_release.hpp"
#include "veyd/daemon/rpc.hpp"
#include "veyd/chat/seen.hpp"
#include "veyd/daemon/shutdown_queue.hpp"
#include "veyd/daemon/signals.hpp"
#include "veyd/chat/unread_events.hpp"
#include "veyd/chat/view.hpp"

namespace veyd2 {

namespace {

namespace asio = boost::asio;
using korvel::system::ExecutorPtr;

// The shared chat-event objects that every channel's event sync protocol uses.
struct EventObjects {
    ModelPtr model;
    SeenPtr<EventHash> seen_events;
    SeenPtr<std::uint64_t> seen_inventory;
    UnreadEventsPtr unread_events;
    OwnEventsPacerPtr own_events;
};

korvel::net::ProtocolConstructor event_protocol_constructor(EventObjects objects) {
    return [objects = std::move(objects)](korvel::net::ChannelPtr channel, korvel::net::P2pPtr p2p) {
        ProtocolEventOptions options;
        options.own_events = objects.own_events;
        return ProtocolEvent::init(std::move(channel), std::move(p2p), objects.model,
                                   objects.seen_events, objects.seen_inventory,
                                   objects.unread_events, options);
    };
}

// Runs a member task of `owner` with `owner` kept alive until the task ends,
// also after realmain has dropped its own handle.
template <class Owner, class T>
asio::awaitable<T> holding([[maybe_unused]] std::shared_ptr<Owner> owner, asio::awaitable<T> task) {
    co_return co_await std::move(task);
}

// A spawned task's outcome is not read: each logs its own failures. An
// exception that escapes one is logged and ends that task, not the daemon.
template <class T>
void spawn_detached(const ExecutorPtr& executor, std::string what, asio::awaitable<T> task) {
    korvel::system::spawn_logged(executor->new_strand(), "veyd2", std::move(what), std::move(task));
}

// The IRC server ends only when its listener cannot be opened, which would
// otherwise leave the daemon without IRC and without a word about it.
asio::awaitable<void> serve_irc(std::shared_ptr<irc::IrcServer> server, korvel::Url url,
                                ExecutorPtr executor) {
    auto ended = co_await server->start(std::move(executor));
    if (!ended) {
        KLOG_ERROR(irc::SERVER_TARGET, "[IRC SERVER] Failed listening on {}: {}", url.str(),
                   ended.error().display());
    }
}

asio::awaitable<korvel::Result<>> run_daemon(Args args, ExecutorPtr executor) {
    const EventsQueuePtr queue = EventsQueue::make();
    const ModelPtr model = make_model(queue);
    const ViewPtr view = make_view(queue);
    const EventObjects events{model, Seen<EventHash>::make(), Seen<std::uint64_t>::make(),
                              make_unread_events(get_current_time),
                              std::make_shared<OwnEventsPacer>(OwnEventsPacer::Limits{
                                  OWN_EVENTS_IN_FLIGHT, OWN_EVENT_ACK_WAIT, OWN_EVENTS_KEPT_BYTES})};

    korvel::net::SettingsOpt net = args.net;
    // The node announces the daemon's own version, whatever the file says.
    net.app_version = std::string(kVersion);
    auto settings = korvel::net::Settings::from(std::move(net));
    if (!settings) co_return korvel::fail(std::move(settings.error()));

    const korvel::net::P2pPtr p2p = co_await korvel::net::P2p::make(std::move(*settings));
    // Registered before any channel exists, so that every channel, the seeds'
    // included, gets the event sync protocol after the default ones.
    co_await p2p->protocol_registry().register_protocol(korvel::net::SESSION_KIND_ALL,
                                                        event_protocol_constructor(events));
    (void)co_await p2p->start(executor);
    spawn_detached(executor, "P2P node", holding(p2p, p2p->run(executor)));
    spawn_detached(executor, "Own events pacer", holding(events.own_events, events.own_events->run()));

    spawn_detached(executor, "JSON-RPC server",
                   korvel::rpc::listen_and_serve(
                       args.rpc_listen,
                       std::make_shared<JsonRpcInterface>(args.rpc_listen, node_info_of(p2p)), executor));

    auto irc = irc::IrcServer::make(args, irc::peer_broadcast_of(p2p, events.own_events), irc::graph_root_of(model),
                                    irc::event_source_of(view), irc::unread_source_of(events.unread_events),
                                    irc::ClientDirectory::make());
    if (!irc) co_return korvel::fail(std::move(irc.error()));
    const auto server = std::make_shared<irc::IrcServer>(std::move(*irc));
    spawn_detached(executor, "IRC server", serve_irc(server, args.irc_listen, executor));
    spawn_detached(executor, "Memory release", release_freed_memory(MEMORY_RELEASE_INTERVAL));

    auto [sender, receiver] = shutdown_queue();
    if (auto installed = install_shutdown_handler(std::move(sender)); !installed) co_return installed;
    if (auto request = co_await receiver.receive(); !request) co_return request;

    korvel::log::flush();
    std::fputs("\r", stdout);
    std::fflush(stdout);
    KLOG_INFO("veyd2", "Caught termination signal, cleaning up and exiting...");
    co_await p2p->stop();
    co_return korvel::Result<>{};
}

}  // namespace

asio::awaitable<korvel::Result<>> realmain(Args args, ExecutorPtr executor) {
    if (args.gen_keypair) co_return generate_keypair(args.output);
    co_return co_await run_daemon(std::move(args), std::move(executor));
}

}  // namespace veyd2
