#!/usr/bin/python3
"""Writes a scene of simple blocks whose south walls hold a given number of windows.

Usage: make-city.py FACES OUT.json

Rows of blocks 24 m wide, 12 m deep and 18 m high, 30 m apart, each with
40 windows (8 across, 5 floors) on its south wall; a proposed block stands in
front of the first row. Cheap to judge: a few dozen polygons in all.
"""
import json
import sys


def main():
    faces_wanted, out = int(sys.argv[1]), sys.argv[2]
    per_block, across = 40, 8
    blocks = (faces_wanted + per_block - 1) // per_block
    group1, faces = [], []
    for b in range(blocks):
        x0, y0 = (b % 5) * 40.0, (b // 5) * 30.0
        group1.append({"box": {"origin": [x0, y0, 0], "size": [24, 12, 18]}})
        for w in range(per_block):
            if len(faces) == faces_wanted:
                break
            col, floor = w % across, w // across
            x, z = x0 + 1 + col * 3, 1 + floor * 3.5
            faces.append({"id": f"B{b}-W{w}", "kind": "window", "group": f"B{b}-F{floor}",
                          "surface": [[x, y0, z], [x + 1.5, y0, z], [x + 1.5, y0, z + 1.6], [x, y0, z + 1.6]],
                          "side": [x + 0.75, y0 - 1, z + 0.8]})
    scene = {"units": "m", "real_size": 8,
             "site": {"country": "Germany", "city": "Kassel", "longitude": 9.5, "latitude": 51.3,
                      "north_deg": 90, "zone_index": 15},
             "faces": faces, "group1": group1,
             "group2": [{"box": {"origin": [60, -25, 0], "size": [30, 10, 25]}}]}
    with open(out, "w", encoding="utf-8") as f:
        json.dump(scene, f)


if __name__ == "__main__":
    main()
