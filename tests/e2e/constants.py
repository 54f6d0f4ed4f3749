"""Bounds and intervals of the end-to-end scenarios, in seconds unless named otherwise.

Every wait in the scenarios polls for an event and gives up after its bound; the
bounds are generous because the daemons run under the sanitizers, several at a
time, on a shared machine.
"""

# A daemon answers on its control and IRC ports within this after its start.
START_BOUND = 30.0
# A daemon ends after SIGTERM within this.
STOP_BOUND = 30.0
# Peer links are up (handshake done, event sync running on both ends).
LINK_BOUND = 40.0
# A message reaches the clients that should show it.
DELIVERY_BOUND = 40.0
# An IRC reply (welcome, join lines, pong) arrives.
REPLY_BOUND = 20.0
# Pause between two polls of a condition.
POLL_INTERVAL = 0.05
# Pause between two control-interface polls (each empties the traffic logs).
RPC_POLL_INTERVAL = 0.2
# One control-interface request, connect to reply.
RPC_TIMEOUT = 5.0
# The daemons' manual sessions retry a peer after this many seconds; it also bounds a dial.
CONNECT_TIMEOUT_SECONDS = 1
# The daemons' keep-alive pause between pings.
HEARTBEAT_SECONDS = 10
# A raw test peer's handshake.
HANDSHAKE_BOUND = 20.0
# Exit status that tells ctest a scenario was skipped.
SKIP_EXIT_STATUS = 77
