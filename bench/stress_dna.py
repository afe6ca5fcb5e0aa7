"""Writes a generated DNA sequence that stresses the approximate repeat search.

Usage: stress_dna.py KIND [BASES]   (KIND: minisat, microsat, polya, at80; BASES default 300000)

The sequence goes to standard output as lower-case a/c/g/t without line breaks:
random gaps of 200-3000 bases between arrays of the kind's repeats, cut to
BASES. Each kind has a fixed seed, so a run always writes the same bytes.

- minisat: units of 15-70 random bases, repeated 10-80 times, each copy
  diverging 5-20 % from the unit (substitutions mostly, some insertions and
  deletions): long approximate matches at many offsets.
- microsat: (ca)n, (tta)n, (gata)n, (a)n and the like, 20-400 units with 0-10 %
  mutations: short periods, so every shift of a copy is a candidate.
- polya: 3-60 pieces, each 3-40 a's then a single c, g or t: the words repeat
  everywhere with edits at short, irregular distances.
- at80: gaps and arrays (1000-5000 bases) drawn with 80 % a/t: a skewed
  alphabet with no real repeats, so chains are long and every candidate fails.
"""
import random
import sys

SEEDS = {"minisat": 1, "microsat": 2, "polya": 3, "at80": 4}
MICRO_UNITS = ["a", "ca", "ta", "ga", "tta", "cag", "aat", "gata", "aaat", "ggaa"]


def uniform(rng, n):
    return "".join(rng.choice("acgt") for _ in range(n))


def at_rich(rng, n):
    # a and t 40 % each, c and g 10 % each.
    return "".join(rng.choices("atcg", weights=(4, 4, 1, 1), k=n))


def mutate(rng, unit, rate):
    """A copy of unit with each base changed at the given rate: 80 % of the
    changes substitute it, 10 % insert a base before it, 10 % delete it."""
    out = []
    for base in unit:
        if rng.random() >= rate:
            out.append(base)
            continue
        kind = rng.random()
        if kind < 0.8:
            out.append(rng.choice([b for b in "acgt" if b != base]))
        elif kind < 0.9:
            out.append(rng.choice("acgt"))
            out.append(base)
        # else: deleted
    return "".join(out)


def minisatellite(rng):
    unit = uniform(rng, rng.randint(15, 70))
    rate = rng.uniform(0.05, 0.20)
    return "".join(mutate(rng, unit, rate) for _ in range(rng.randint(10, 80)))


def microsatellite(rng):
    unit = rng.choice(MICRO_UNITS)
    rate = rng.uniform(0.0, 0.10)
    return "".join(mutate(rng, unit, rate) for _ in range(rng.randint(20, 400)))


def poly_a(rng):
    return "".join("a" * rng.randint(3, 40) + rng.choice("cgt") for _ in range(rng.randint(3, 60)))


def at_array(rng):
    return at_rich(rng, rng.randint(1000, 5000))


KINDS = {
    "minisat": (uniform, minisatellite),
    "microsat": (uniform, microsatellite),
    "polya": (uniform, poly_a),
    "at80": (at_rich, at_array),
}


def generate(kind, bases):
    rng = random.Random(SEEDS[kind])
    gap, array = KINDS[kind]
    parts, total = [], 0
    while total < bases:
        for piece in (gap(rng, rng.randint(200, 3000)), array(rng)):
            parts.append(piece)
            total += len(piece)
    return "".join(parts)[:bases]


def main(argv):
    if len(argv) not in (2, 3) or argv[1] not in KINDS:
        sys.exit(f"usage: stress_dna.py {{{','.join(KINDS)}}} [BASES]")
    bases = int(argv[2]) if len(argv) == 3 else 300_000
    if bases < 1:
        sys.exit("stress_dna.py: BASES must be at least 1")
    sys.stdout.write(generate(argv[1], bases))


if __name__ == "__main__":
    main(sys.argv)
