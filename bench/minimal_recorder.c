/* The least a recording run can do, the floor scripts/bench measures brumalog
 * against: find its folder, read the address there, connect to port 80 with
 * 5-second time-outs, send the request, read the answer to its end, append
 * one row (the time and the answer's size) to the month's file and flush it.
 * Plain C with the C library alone, linked as the system links programs; no
 * parsing, and no check a real recorder could not do without. */
#include <arpa/inet.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

int main(void) {
  char dir[4096], path[4200], address[256] = "", buf[4096];
  ssize_t n = readlink("/proc/self/exe", dir, sizeof dir - 1);
  if (n <= 0) return 1;
  dir[n] = '\0';
  *strrchr(dir, '/') = '\0';
  snprintf(path, sizeof path, "%s/AL_Config.txt", dir);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0 || read(fd, address, sizeof address - 1) <= 0 || close(fd) != 0) return 1;
  address[strcspn(address, "\r\n")] = '\0';
  struct sockaddr_in peer = {.sin_family = AF_INET, .sin_port = htons(80)};
  if (inet_pton(AF_INET, address, &peer.sin_addr) != 1) return 1;
  struct timeval timeout = {5, 0};
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0 || setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0 ||
      setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0 ||
      connect(s, (struct sockaddr *)&peer, sizeof peer) != 0)
    return 1;
  int len = snprintf(buf, sizeof buf,
                     "GET /v1/current_conditions HTTP/1.1\r\nHost: %s:80\r\n"
                     "Connection: close\r\n\r\n", address);
  if (send(s, buf, (size_t)len, MSG_NOSIGNAL) != len) return 1;
  size_t size = 0;
  while ((n = recv(s, buf, sizeof buf, 0)) > 0) size += (size_t)n;
  if (n < 0 || close(s) != 0) return 1;
  time_t now = time(NULL);
  struct tm t;
  localtime_r(&now, &t);
  snprintf(path, sizeof path, "%s/AL_%04d-%02d.txt", dir, t.tm_year + 1900, t.tm_mon + 1);
  len = snprintf(buf, sizeof buf, "%02d/%02d/%04d %02d:%02d;%7zu;\r\n", t.tm_mday, t.tm_mon + 1,
                 t.tm_year + 1900, t.tm_hour, t.tm_min, size);
  fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0 || write(fd, buf, (size_t)len) != len || fdatasync(fd) != 0 || close(fd) != 0)
    return 1;
  return 0;
}
