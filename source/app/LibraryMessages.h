#pragma once

// The audio libraries print their own lines on stderr: JACK's client library some thirty
// when no server runs ("Cannot connect to server socket..."), ALSA's when there is no
// sequencer ("open /dev/snd/seq failed"). Before anything opens a device, these are kept
// quiet, so that our own one-line messages stand alone; `verbose` lets them through.
// Only JACK's are let through when JACK was asked for, as they say why it failed.
void quietAudioLibraryMessages (bool keepJack, bool keepAlsa);
