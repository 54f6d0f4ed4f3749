/*
 * Forks a child with its output and error on separate pipes, and has the parent read both to the
 * end before it reaps the child. Running a function and running a program share this path and
 * differ only in what the child does, whose result becomes the exit status.
 */
#include "support/child_process.hpp"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>


namespace veyd_test {
namespace {

struct Pipe {
    int read = -1;
    int write = -1;
};

Pipe make_pipe() {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    return {fds[0], fds[1]};
}

// Reads both pipes to their ends, then reaps the child.
ChildOutcome collect(pid_t pid, Pipe out, Pipe err) {
    ::close(out.write);
    ::close(err.write);
    ChildOutcome outcome;
    // Both pipes are watched at once: reading one to its end first could block forever while the
    // child waits for room in the other.
    pollfd fds[2] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}};
    std::string* sinks[2] = {&outcome.out, &outcome.err};
    int open = 2;
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) continue;
        for (int i = 0; i < 2; ++i) {
            // Testing for any event also catches a hang-up without data. A finished pipe has
            // descriptor -1, which poll ignores.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return outcome;
}

void redirect(const Pipe& out, const Pipe& err) {
    ::dup2(out.write, STDOUT_FILENO);
    ::dup2(err.write, STDERR_FILENO);
    ::close(out.read);
    ::close(err.read);
    ::close(out.write);
    ::close(err.write);
}

// Forks a child whose output goes to pipes; it runs `child` and exits with
// the status that returns.
template <class Child>
ChildOutcome fork_collecting(Child child) {
    // Text still buffered here would be copied into the child and printed a second time there.
    std::fflush(nullptr);
    const Pipe out = make_pipe();
    const Pipe err = make_pipe();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        redirect(out, err);
        ::_exit(child());
    }
    return collect(pid, out, err);
}

}  // namespace

ChildOutcome run_in_child(const std::function<void()>& body) {
    return fork_collecting([&] {
        body();
        // The child leaves through _exit, which doesn't flush stdio buffers.
        std::fflush(nullptr);
        return 0;
    });
}

ChildOutcome run_program(const Program& program) {
    // The strings must outlive the pointer arrays made from them. Both are built before the fork,
    // so the child only changes directory and executes.
    std::vector<std::string> env = environment_with(program.env);
    std::vector<std::string> argv_text{program.path};
    argv_text.insert(argv_text.end(), program.args.begin(), program.args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    return fork_collecting([&] {
        if (!program.cwd.empty() && ::chdir(program.cwd.c_str()) != 0) return 126;
        ::execve(program.path.c_str(), argv.data(), envp.data());
        // Reached only when execve fails; 126 above means the directory could not be entered.
        return 127;
    });
}

}  // namespace veyd_test
