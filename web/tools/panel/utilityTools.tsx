// The utility tools of the Tools lens by catalogue key. Each is a component without props that
// the tool panel shows under the tool's heading; every other key is a network tool.
import type { ComponentType } from 'react';
import { KeypairGenerator } from '../keypair';
import { PasswordGenerator } from '../password';
import { RandomMac, RandomPort } from '../random';
import { SizeAndSpeed } from '../size-speed';
import { SubnetCalculator } from '../subnet';
import { TextCase } from '../text-case';

export const utilityComponents: Readonly<Partial<Record<string, ComponentType>>> = {
  subnet: SubnetCalculator,
  pass: PasswordGenerator,
  case: TextCase,
  size: SizeAndSpeed,
  keys: KeypairGenerator,
  rport: RandomPort,
  mac: RandomMac,
};
