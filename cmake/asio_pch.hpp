// Precompiled for every target that uses Asio with coroutines.
#pragma once
#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/ssl.hpp>
#include <expected>
#include <memory>
#include <string>
#include <vector>
