// Starts a command on $DISPLAY and prints, on one line, the milliseconds from its start until its
// first top-level window is mapped ("map"), from the SIGTERM sent QUIT_MS after the start until
// the process has ended ("quit") and until that window was unmapped or destroyed ("gone"), and
// the exit status. The window manager is not needed: the root window's substructure is watched.
//   launch_probe QUIT_MS COMMAND [ARG...]
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double nowMs(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static int isGone(const XEvent* e, Window window) {
  return (e->type == UnmapNotify && e->xunmap.window == window) ||
         (e->type == DestroyNotify && e->xdestroywindow.window == window);
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: launch_probe QUIT_MS COMMAND [ARG...]\n");
    return 2;
  }
  const double quitAfter = atof(argv[1]);
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "launch_probe: no X display\n");
    return 2;
  }
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  XSync(display, False);
  const double start = nowMs();
  const pid_t pid = fork();
  if (pid == 0) {
    execvp(argv[2], argv + 2);
    _exit(127);
  }
  const int pidfd = (int)syscall(SYS_pidfd_open, pid, 0);
  double mapped = -1, quit = -1, gone = -1, end = -1;
  Window window = 0;
  int status = 0;
  for (;;) {
    while (XPending(display)) {
      XEvent e;
      XNextEvent(display, &e);
      if (e.type == MapNotify && !window && !e.xmap.override_redirect) {
        window = e.xmap.window;
        mapped = nowMs();
      } else if (window && quit >= 0 && gone < 0 && isGone(&e, window)) {
        gone = nowMs();
      }
    }
    if (quit < 0 && nowMs() - start >= quitAfter) {
      kill(pid, SIGTERM);
      quit = nowMs();
    }
    struct pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {pidfd, POLLIN, 0}};
    int timeout = quit < 0 ? (int)(quitAfter - (nowMs() - start)) + 1 : 1000;
    poll(fds, 2, timeout < 0 ? 0 : timeout);
    if (fds[1].revents) {
      end = nowMs();
      waitpid(pid, &status, 0);
      break;
    }
    if (quit >= 0 && nowMs() - quit > 20000) kill(pid, SIGKILL);
  }
  while (XPending(display)) {
    XEvent e;
    XNextEvent(display, &e);
    if (window && gone < 0 && isGone(&e, window)) gone = end;
  }
  printf("map %.1f quit %.1f gone %.1f status %d\n", mapped < 0 ? -1 : mapped - start, end - quit,
         gone < 0 ? -1 : gone - quit, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  return 0;
}
