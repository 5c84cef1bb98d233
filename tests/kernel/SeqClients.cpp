// Opens the ALSA sequencer, prints its clients with their ports, and checks that every name given
// on the command line is part of some client's name.
// Exits 0 when all are found, 1 when one is missing, 2 when the sequencer cannot be opened.
#include <alsa/asoundlib.h>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
  snd_seq_t* seq = nullptr;
  if (int err = snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, 0); err < 0) {
    std::printf("snd_seq_open: %s\n", snd_strerror(err));
    return 2;
  }
  std::vector<std::string> clients;
  snd_seq_client_info_t* client = nullptr;
  snd_seq_port_info_t* port = nullptr;
  snd_seq_client_info_alloca(&client);
  snd_seq_port_info_alloca(&port);
  snd_seq_client_info_set_client(client, -1);
  while (snd_seq_query_next_client(seq, client) >= 0) {
    const int id = snd_seq_client_info_get_client(client);
    clients.emplace_back(snd_seq_client_info_get_name(client));
    std::printf("client %d: %s\n", id, clients.back().c_str());
    snd_seq_port_info_set_client(port, id);
    snd_seq_port_info_set_port(port, -1);
    while (snd_seq_query_next_port(seq, port) >= 0) {
      std::printf("  port %d:%d %s\n", id, snd_seq_port_info_get_port(port), snd_seq_port_info_get_name(port));
    }
  }
  snd_seq_close(seq);

  int result = 0;
  for (int i = 1; i < argc; ++i) {
    bool found = false;
    for (const auto& name : clients) {
      found = found || name.find(argv[i]) != std::string::npos;
    }
    if (!found) {
      std::printf("no client named \"%s\"\n", argv[i]);
      result = 1;
    }
  }
  return result;
}
