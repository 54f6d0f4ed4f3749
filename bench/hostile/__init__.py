"""Helpers of the hostile-peer benchmark (bench/hostile_peers.py)."""
