export { RandomMac, RandomPort, ValuesCard } from './RandomTools';
export * from './random';
