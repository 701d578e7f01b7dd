// A program that ends while the event consumer's renew timer runs, never stopping it itself,
// as one whose library calls exit() on a fatal error would:
//   event_exit <idle | renew | callback> <exit | return>
// idle: nothing to renew. renew: a Renew waits on a camera that takes the connection and never
// answers. callback: the Renew is refused and the subscribe-fail callback ends the process from
// the timer's own thread. exit: exit(1) (the callback's always); return: main returns 0.
// Exit code 2: bad arguments or a set-up step failed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "http_parse.h"
#include "net_util.h"
#include "onvif_api.h"
#include "onvif_event.h"
#include "sys_buf.h"
#include "text_buf.h"

// A listener on loopback that never accepts by itself; its port in *port. -1 on failure.
static int listen_loopback(int* port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    if (fd < 0 || bind(fd, (struct sockaddr*)&a, sizeof(a)) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, (struct sockaddr*)&a, &len) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

static int end_process(ONVIF_DEVICE*, void*)
{
    exit(1);
}

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    const char* what = argv[1];
    const bool byReturn = strcmp(argv[2], "return") == 0;
    const bool renew = strcmp(what, "renew") == 0;
    const bool callback = strcmp(what, "callback") == 0;
    if ((!renew && !callback && strcmp(what, "idle") != 0) || (!byReturn && strcmp(argv[2], "exit") != 0))
        return 2;

    network_init();
    sys_buf_init(16);
    http_msg_buf_init(16);
    if (onvif_event_init(1, "127.0.0.1", 0, 0, NULL, 0, NULL, NULL, 0, 4) != 1)
        return 2;

    int cam = -1;
    static ONVIF_DEVICE dev;
    if (renew || callback) {
        int port = 0;
        cam = listen_loopback(&port);
        if (cam < 0)
            return 2;
        // Refused at once: the port is closed before the first Renew.
        if (callback) {
            close(cam);
            onvif_set_subscribe_fail_cb(end_process, NULL);
        }
        onvif_SetDevAddr(&dev, "127.0.0.1", port, 0);
        onvif_SetAuthInfo(&dev, "admin", "secret");
        onvif_SetTimeout(&dev, 1000);
        // As a Subscribe leaves it: renewed on every tick.
        text_copy(dev.subscription_addr, sizeof(dev.subscription_addr), "/onvif/Events/sub?id=1");
        dev.termination_time = 1;
        dev.subscribe_time = 0;
        onvif_flag_set(&dev.subscribed, 1);
        if (!onvif_event_add_sub(&dev))
            return 2;
    }
    if (callback) {
        for (;;)
            pause();
    }
    // The Renew is on the wire once its connection is taken.
    if (renew && accept(cam, NULL, NULL) < 0)
        return 2;
    if (byReturn)
        return 0;
    exit(1);
}
