#!/usr/bin/python3
"""Writes a whisper model of random weights in whisper.cpp's ggml file format.

No real model can be had where the tests run, and the work a decode does
depends on the model's shape, not on its weights: so the tests decode with a
small model of this kind, and the benchmark with the real tiny and base
shapes. What such a model writes is nonsense by design.

    make_model.py {ci|tiny|base} OUTPUT [--seed N]
"""
import argparse
import os
import struct
import sys

import numpy as np

GGML_MAGIC = 0x67676D6C
F32, F16 = 0, 1

SHAPES = {
    # state, heads, layers (the same for the audio and the text side)
    "ci": (64, 1, 4),
    "tiny": (384, 6, 4),
    "base": (512, 8, 6),
}
N_VOCAB = 51865  # multilingual
N_TEXT_WORDS = 50257  # the rest (end-of-text, languages, timestamps) whisper.cpp adds itself
N_AUDIO_CTX, N_TEXT_CTX, N_MELS, N_FFT = 1500, 448, 80, 201


def tensors(state, layers):
    """(name, ggml dimensions ne[0..], kind): kind "w" for matrices and
    convolutions (16-bit), "ln" for norm weights, "b" for biases and
    embeddings (32-bit)."""
    out = [
        ("encoder.positional_embedding", (state, N_AUDIO_CTX), "b"),
        ("encoder.conv1.weight", (3, N_MELS, state), "w"),
        ("encoder.conv1.bias", (1, state), "b"),
        ("encoder.conv2.weight", (3, state, state), "w"),
        ("encoder.conv2.bias", (1, state), "b"),
        ("encoder.ln_post.weight", (state,), "ln"),
        ("encoder.ln_post.bias", (state,), "b"),
    ]

    def block(prefix, cross):
        rows = [
            (prefix + "mlp_ln.weight", (state,), "ln"),
            (prefix + "mlp_ln.bias", (state,), "b"),
            (prefix + "mlp.0.weight", (state, 4 * state), "w"),
            (prefix + "mlp.0.bias", (4 * state,), "b"),
            (prefix + "mlp.2.weight", (4 * state, state), "w"),
            (prefix + "mlp.2.bias", (state,), "b"),
        ]
        for attn in ["attn"] + (["cross_attn"] if cross else []):
            rows += [
                (prefix + attn + "_ln.weight", (state,), "ln"),
                (prefix + attn + "_ln.bias", (state,), "b"),
                (prefix + attn + ".query.weight", (state, state), "w"),
                (prefix + attn + ".query.bias", (state,), "b"),
                (prefix + attn + ".key.weight", (state, state), "w"),
                (prefix + attn + ".value.weight", (state, state), "w"),
                (prefix + attn + ".value.bias", (state,), "b"),
                (prefix + attn + ".out.weight", (state, state), "w"),
                (prefix + attn + ".out.bias", (state,), "b"),
            ]
        return rows

    for i in range(layers):
        out += block("encoder.blocks.%d." % i, False)
    out += [
        ("decoder.positional_embedding", (state, N_TEXT_CTX), "b"),
        ("decoder.token_embedding.weight", (state, N_VOCAB), "w"),
        ("decoder.ln.weight", (state,), "ln"),
        ("decoder.ln.bias", (state,), "b"),
    ]
    for i in range(layers):
        out += block("decoder.blocks.%d." % i, True)
    return out


def write_model(shape, path, seed):
    state, heads, layers = SHAPES[shape]
    rng = np.random.default_rng(seed)
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(struct.pack("<I", GGML_MAGIC))
        f.write(struct.pack("<11i", N_VOCAB, N_AUDIO_CTX, state, heads, layers,
                            N_TEXT_CTX, state, heads, layers, N_MELS, 1))
        f.write(struct.pack("<ii", N_MELS, N_FFT))
        f.write(np.abs(rng.normal(0.0, 0.01, (N_MELS, N_FFT))).astype("<f4").tobytes())
        f.write(struct.pack("<i", N_TEXT_WORDS))
        for i in range(N_TEXT_WORDS):
            # whisper.cpp looks up the blank token (" ", 220 as in the real vocabulary)
            word = b" " if i == 220 else (" w%d" % i).encode()
            f.write(struct.pack("<I", len(word)))
            f.write(word)
        for name, ne, kind in tensors(state, layers):
            ttype = F16 if kind == "w" else F32
            encoded = name.encode()
            f.write(struct.pack("<iii", len(ne), len(encoded), ttype))
            f.write(struct.pack("<%di" % len(ne), *ne))
            f.write(encoded)
            dims = tuple(reversed(ne))
            if kind == "ln":
                data = np.ones(dims)
            else:
                data = rng.normal(0.0, 0.02, dims)
            f.write(data.astype("<f2" if ttype == F16 else "<f4").tobytes())
    os.replace(tmp, path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("shape", choices=sorted(SHAPES))
    parser.add_argument("output")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    write_model(args.shape, args.output, args.seed)
    return 0


if __name__ == "__main__":
    sys.exit(main())
